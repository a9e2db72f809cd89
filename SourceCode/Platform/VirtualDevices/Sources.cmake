# Virtual CUDA devices emulated on the host (runtime, BLAS and sparse calls
# of the GPU nested-factorisation stage), behind VirtualDevices.h.
list(APPEND TRUX_PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/VirtualDevices.cpp)
