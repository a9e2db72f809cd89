#include "Output/H5CommonTypes.h"

#include "Output/H5Handle.h"

hid_t makeVariableStringType()
{
    h5Initialize();
    const hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    return type;
}

bool isHdf5File(const char* fileName)
{
    h5Initialize();
    // The library's automatic report is off for the whole process already;
    // save and restore it anyway so that this probe never changes it.
    H5E_auto2_t savedFunction = nullptr;
    void* savedData = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &savedFunction, &savedData);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    H5File file(H5Fopen(fileName, H5F_ACC_RDONLY, H5P_DEFAULT));
    H5Eset_auto2(H5E_DEFAULT, savedFunction, savedData);
    return file.valid();
}

namespace H5Helpers {

hid_t vlenIntType()
{
    h5Initialize();
    static const hid_t type = H5Tvlen_create(H5T_NATIVE_INT);
    return type;
}

hid_t vlenDoubleType()
{
    h5Initialize();
    static const hid_t type = H5Tvlen_create(H5T_NATIVE_DOUBLE);
    return type;
}

hid_t varStringType()
{
    static const hid_t type = makeVariableStringType();
    return type;
}

} // namespace H5Helpers
