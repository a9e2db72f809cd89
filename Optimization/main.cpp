// Program entry of TRUX.
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("usage: %s inputfile (wherever it is located) num_threads cuda_devices\n", argv[0]);
        std::printf("example: %s OPT.txt 4 0,1\n", argv[0]);
        return 1;
    }
    std::printf("%s: run modes are not available in this build yet\n", argv[0]);
    return 1;
}
