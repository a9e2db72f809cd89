// Program entry of TRUX: the real simulator behind the program entry.
#include "Optimization/ProgramEntry.h"
#include "Optimization/SimulatorAssembly.h"

int main(int argc, char** argv)
{
    return runTrux(argc, argv, productionSimulator());
}
