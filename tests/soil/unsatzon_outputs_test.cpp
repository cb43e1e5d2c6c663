// What the soil model writes at construction: the single-point headers and
// buffers, the statistics and the start-of-run lines of the model log.

#include <gtest/gtest.h>

#include <cstdio>

#include "unsatzon_fixture.h"

using namespace soil_testing;
using testing_support::ReadFile;

namespace {

// Each test builds a small catchment, constructs the module in a scratch directory and compares
// what lies on disk or in the console with fixed texts. The headers are read before FinishModel,
// so they must be complete once construction returns. FinishModel then ends each run whose
// construction succeeded.
class SoilOutputs : public SoilFixture {};

TEST_F(SoilOutputs, SinglePointHeadersNameTheCellAndTheLayers) {
    // The control cell is the last one of a 12 by 34 grid. As the two numbers differ, a header
    // with row and column swapped would not match.
    MakeCatchment(12, 34, std::vector<double>(12 * 34, 1));
    SetLandUseLayers(2);
    SectionOptions options;
    options.controlCell = "12 34";
    ASSERT_EQ(Construct(options), 0) << Console();
    // One column title per soil layer; the fixture's default profile has three.
    const std::string layers = "[1]\t[2]\t[3]\t\n";
    EXPECT_EQ(ReadFile(dir / "hhyd.txt"), "YY\tMM\tDD\tHH\thhyd[12][34]" + layers);
    EXPECT_EQ(ReadFile(dir / "theta.txt"), "YY\tMM\tDD\tHH\ttheta[12][34]" + layers);
    EXPECT_EQ(ReadFile(dir / "qbottom.txt"), "YY\tMM\tDD\tHH\tq_bottom[12][34]" + layers);
    EXPECT_EQ(ReadFile(dir / "interflow.txt"), "YY\tMM\tDD\tHH\tinterflow_per_layer[12][34]" + layers);
    // Evaporation has one column more than the other layer tables: index 0 stands before layers 1
    // to 3.
    EXPECT_EQ(ReadFile(dir / "etr.txt"),
              "YY\tMM\tDD\tHH\tetr[12][34](etr[0] is evaporation from first layer)[0]\t" + layers);
    // The six titles from LAI to Z0 repeat for each land use layer, so SetLandUseLayers(2) gives
    // the suffixes _1 and _2. The match is exact, down to the missing tab after the cell name.
    EXPECT_EQ(ReadFile(dir / "other.txt"),
              "YY\tMM\tDD\tHH\totherdata[12][34]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN"
              "\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\tLAI_2\tVCF_2"
              "\tRSC_2\tRSI_2\tROOT_2\tZ0_2\n");
    soil->FinishModel(false);
}

TEST_F(SoilOutputs, BuffersHoldTwoMegabytesOfRows) {
    MakeCatchment(2, 2, {1, 1, 1, 1}, 20);
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    for (int table : {unsatzonmodellklasse::kQBottom, unsatzonmodellklasse::kTheta, unsatzonmodellklasse::kHhyd,
                      unsatzonmodellklasse::kEtrDetail, unsatzonmodellklasse::kInterflowLayers}) {
        // Capacity minus one is the number of rows compared here. Two megabytes are 2097152 bytes,
        // and 2097152 / 200 = 10485.76, so 10485 whole rows of 200 bytes fit.
        EXPECT_EQ(soil->singlePoint[static_cast<std::size_t>(table)].capacity - 1, 10485) << table;
    }
    // This table gets its own row count: 2097152 / 232 = 9039.4, so 9039 rows of 232 bytes fit.
    EXPECT_EQ(soil->singlePoint[unsatzonmodellklasse::kOtherData].capacity - 1, 9039);
    soil->FinishModel(false);
}

TEST_F(SoilOutputs, SinglePointFileThatCannotBeCreatedFailsWith62) {
    MakeCatchment(2, 2, {1, 1, 1, 1});
    SectionOptions options;
    // The directory is named but never created, so opening a file in it fails. Construction hands
    // the failure back as code 62, and there is no run to finish afterwards.
    options.singlePointDir = (dir / "missing").string();
    EXPECT_EQ(Construct(options), 62);
    EXPECT_NE(
        Console().find("error opening file for hydraulic head (single point) \n-> check disk space or user rights"),
        std::string::npos);
}

TEST_F(SoilOutputs, StatisticsGetTheirTitles) {
    MakeCatchment(2, 2, {1, 1, 2, 2});
    AddFilled("max_ponding_storage", 0.01);
    SectionOptions options;
    options.pond = 1;
    options.table = "1 2\n1 1\n1 1\n1 1\n5 5\n0.1 0.1\n0 0\n";
    // The control text is edited by hand below, so the module is built through ConstructModule
    // instead of the fixture's Construct, which takes options only.
    std::string text = ControlText(options);
    // Every statistic of this run on, as one total per step.
    for (const char* s : {"GWSTAND", "QD", "POND"}) {
        const std::string line = std::string("stat_") + s + " 0\n";
        // The search text must occur in the control text: if find returns npos, replace throws
        // std::out_of_range and the test stops here. The new line puts a file path and code 1001
        // in place of the name and code 0.
        text.replace(text.find(line), line.size(), (dir / s).string() + " 1001\n");
    }
    testing_support::WriteFile(dir / "run.ctl", text);
    {
        // The scope limits the change of working directory to the construction; the checks below
        // use full paths.
        WorkingDirectory here(dir.path());
        int error = 0;
        soil = ConstructModule<unsatzonmodellklasse>(error, log, settings, 1, std::span<SoilTypeRecord>(soils));
        ASSERT_EQ(error, 0) << Console();
    }
    // Only the title is searched for, so the rest of the header can change without breaking this
    // test.
    EXPECT_NE(ReadFile(dir / "GWSTAND").find("groundwater level [m below surface] (GWSTAND)_submodel:unsatzon_model"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir / "QD").find("direct discharge [mm per Zone] (QD)_submodel:unsatzon_model"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir / "POND").find("ponding water storage content [mm per zone]  _submodel:unsatzon_model"),
              std::string::npos);
    soil->FinishModel(false);
}

class StartOfRun : public SoilFixture {
protected:
    void SetUp() override {
        MakeCatchment(3, 3, {1, 1, 1, 2, 2, 2, 3, 3, 3});
        Grid& area = AddFilled("RelCellArea", 1);
        // One half cell makes the area weights add up to 8.5 instead of 9, so a mean over area
        // differs from one over the number of cells.
        area[1][1] = 0.5;
    }
    double ColumnWater(int r, int c) const {
        double sum = 0;
        // Water content times the layer thickness of 0.1 m, summed over layers 1 to 3, gives
        // metres of water. Slot 0 is the surface and holds no layer, so it is left out.
        for (int l = 1; l <= 3; ++l) sum += soil->thetaStack[r][c][l] * 0.1;
        return sum;
    }
    static std::string Line(const char* format, double value) {
        char text[200];
        // snprintf cuts the text at 200 characters instead of overrunning the buffer; a cut line
        // would no longer be found in the log.
        std::snprintf(text, sizeof text, format, value);
        return text;
    }
};

TEST_F(StartOfRun, MeanWaterContentsWeighGlacierizedPartsAsSaturated) {
    // Nodata marks cells without a glacier, so only cell (2,2), with a share of 0.4, counts as
    // glacierized.
    Grid& glacier = AddFilled("GlacierizedCells", kNodata);
    AddFilled("GlacierMassBalance", 0);
    glacier[2][2] = 0.4;
    SectionOptions options;
    options.controlCell = "2 2";
    ASSERT_EQ(Construct(options), 0) << Console();
    const double column = ColumnWater(2, 2);  // every cell holds the same column
    // Eight cells give their whole column; cell (2,2) gives only its ice-free share, 1 - 0.4 =
    // 0.6.
    const double a = column * (8 + 0.6);
    // Under the ice the profile counts as full: 0.3 m of soil at the saturated content 0.4, on a
    // share of 0.4, gives 0.048.
    const double b = 0.3 * 0.4 * 0.4;
    const double w1 = 0.5 + 1 + 7;
    const double w2 = 9;
    char expected[400];
    // The control point is logged in mm, hence the factor 1000, while the means below stay in
    // m^3/m^2.
    std::snprintf(expected, sizeof expected,
                  "soil water content (for control point r=2 c=2) at model-start: %lf mm\n", 1000 * column);
    const std::string logText = ModelLog();
    EXPECT_NE(logText.find(expected), std::string::npos) << logText;
    EXPECT_NE(
        logText.find(Line("mean soil water content for all cells at model-start: %lf m^3/m^2\n", a / w1 + b / w2)),
        std::string::npos)
        << logText;
    EXPECT_NE(logText.find(Line("mean soil water content for unglacierized or only partly unglacierized cells at "
                                "model-start: %lf m^3/m^2\n",
                                a / w1)),
              std::string::npos);
    EXPECT_NE(logText.find(Line("mean soil water content for partly or completely glacierized cells at model-start: "
                                "%lf m^3/m^2\n",
                                b / w2)),
              std::string::npos);
    soil->FinishModel(false);
}

TEST_F(StartOfRun, WithoutControlCellAndGlacierGrid) {
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    const std::string logText = ModelLog();
    EXPECT_EQ(logText.find("control point"), std::string::npos);
    // The line for glacierized cells is written even without a glacier grid, and its mean must be
    // a plain zero, not the NaN of a division by an empty weight.
    EXPECT_NE(logText.find("partly or completely glacierized cells at model-start: 0.000000 m^3/m^2\n"),
              std::string::npos);
    soil->FinishModel(false);
}

}  // namespace
