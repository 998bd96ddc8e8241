// QMAIRunner: one AI map generation out of process; see RunnerMain.
#include "RunnerMain.h"
#include "StoneRoute.h"

#include <string>
#include <vector>

int main(int Argc, char** Argv)
{
    // Arguments arrive as UTF-8 already.
    const std::vector<std::string> Args(Argv, Argv + Argc);
    QMAIRunner::FRunnerEnvironment Environment;
    Environment.Stone = QMAIRunner::MakeStoneRouting();
    return QMAIRunner::RunnerMain(Args, Environment);
}
