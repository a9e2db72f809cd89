// Program entry of TRUX: the real simulator behind the program entry.
#include "Optimization/Drivers/LargeBlockMapping.h"
#include "Optimization/Drivers/OpenMPWaitPolicy.h"
#include "Optimization/Drivers/ProgramEntry.h"
#include "Optimization/Drivers/SimulatorAssembly.h"

int main(int argc, char** argv)
{
    // Before any OpenMP work: a busy machine needs idle threads that sleep.
    relaunchWithChosenWaiting(argv);
    // Before the input is read: freed large arrays go back to the system.
    fixLargeBlockThreshold();
    return runTrux(argc, argv, productionSimulator());
}
