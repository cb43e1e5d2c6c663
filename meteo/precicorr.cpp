#include "meteo/precicorr.h"

#include "framework/diagnostics_log.h"
#include "framework/module_availability.h"

precicorrclass::precicorrclass(DiagnosticsLog& log, std::span<meteointerpol* const>, std::span<const std::string>,
                               const GlobalSettings& settings)
    : modelobject(log, settings.symbolFileName, settings.WriteAsciiGrids, settings.WriteDoubleGrids,
                  settings.InitialStateDirectory, settings.DefaultOutputDirectory) {
    moduleName = "precipitation_correction";
    memoryGridTable = settings.memoryGridTable;
    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail("FATAL: error opening " + symbolFileName, 28);
    const std::string section = "[" + moduleName + "]";
    FindSection(section, true);
    std::FILE* file = controlFile.get();
    ReadValue(file, do_it, "do_it fuer ", workLine);
    ReadValue(file, thresholdTemperature, "Grenztemperatur fuer ", workLine);
    ReadValue(file, rainConstant, "Konstante Regen fuer ", workLine);
    ReadValue(file, rainSlope, "Anstieg Regen fuer ", workLine);
    ReadValue(file, snowConstant, "Konstante Schnee fuer ", workLine);
    ReadValue(file, snowSlope, "Anstieg Schnee fuer ", workLine);
    if (std::fclose(controlFile.release()) != 0) Fail("FATAL: error closing " + symbolFileName, 11);
    if (do_it != 0) FailModuleNotAvailable(log, moduleName);
}

void precicorrclass::ReleaseModule() { modelobject::ReleaseModule(); }
