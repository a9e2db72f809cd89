// Program entry of TRUX: the real simulator behind the program entry.
#include "Optimization/OpenMPWaitPolicy.h"
#include "Optimization/ProgramEntry.h"
#include "Optimization/SimulatorAssembly.h"

int main(int argc, char** argv)
{
    // Before any OpenMP work: a busy machine needs idle threads that sleep.
    relaunchWithChosenWaiting(argv);
    return runTrux(argc, argv, productionSimulator());
}
