#include <benchmark/benchmark.h>

#include <string>

#include "landsurface/formula_parser.h"

namespace {

// The table as the silting-up model fills it for one cell: A..R and the results.
void FillCellVariables(FormulaVariableTable& table) {
    for (char name = 'A'; name <= 'R'; ++name) table.Set(std::string(1, name), 0.5 + (name - 'A'));
    table.Set("X", 65.0);
    table.Set("Y", 10.0);
    table.Set("Z", 0.01);
    table.Set("W", 20.0);
}

}  // namespace

// One call for a typical five-operator formula with an assignment and a function; items are calls.
static void BM_FormulaEvaluate(benchmark::State& state) {
    FormulaVariableTable table;
    FillCellVariables(table);
    FormulaParser parser(&table);
    const std::string expression = "V=(Y+(X-Y)*EXP(-Z*Q))*R/60";
    for (auto _ : state) benchmark::DoNotOptimize(parser.Evaluate(expression).data());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormulaEvaluate);

// A whole cell: fill the table, evaluate the five expressions, read V, clear.
static void BM_FormulaCell(benchmark::State& state) {
    FormulaVariableTable table;
    FormulaParser parser(&table);
    const std::string expressions[] = {"X=65", "Y=10", "Z=0.01", "W=20", "V=(Y+(X-Y)*EXP(-Z*Q))*R/60"};
    double v = 0.0;
    for (auto _ : state) {
        FillCellVariables(table);
        for (const std::string& expression : expressions) benchmark::DoNotOptimize(parser.Evaluate(expression).data());
        table.Get("V", v);
        benchmark::DoNotOptimize(v);
        table.Clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormulaCell);
