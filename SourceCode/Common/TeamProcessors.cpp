#include "Common/TeamProcessors.h"

#include <omp.h>
#include <sched.h>

#include <algorithm>

std::vector<int> teamProcessors()
{
    std::vector<int> cpus;
    if (omp_get_proc_bind() != omp_proc_bind_false) {
        const int places = omp_get_num_places();
        for (int p = 0; p < places; ++p) {
            const int count = omp_get_place_num_procs(p);
            if (count <= 0) continue;
            std::vector<int> ids(static_cast<std::size_t>(count));
            omp_get_place_proc_ids(p, ids.data());
            cpus.insert(cpus.end(), ids.begin(), ids.end());
        }
        // Places may share processors (OMP_PLACES lists them as the user
        // writes them).
        std::sort(cpus.begin(), cpus.end());
        cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
        if (!cpus.empty()) return cpus;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

void widenMaskToTeamProcessors()
{
    if (omp_get_proc_bind() == omp_proc_bind_false) return;
    const std::vector<int> cpus = teamProcessors();
    if (cpus.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        if (c >= 0 && c < CPU_SETSIZE) CPU_SET(c, &set);
    // A hint for the new image: on failure it starts on the first place, as
    // it did before.
    sched_setaffinity(0, sizeof(set), &set);
}
