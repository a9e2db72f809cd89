#include "Common/AllocationFailure.h"

#include <algorithm>
#include <cstring>

#include "Common/FatalError.h"

namespace {

char message[512];

void reportAllocationFailure()
{
    // Leave the handler first: the error path may allocate, and a second
    // failure then throws instead of coming back here.
    std::set_new_handler(nullptr);
    fatalErrorOnStandardError(message, kExitInputError);
}

}  // namespace

void setAllocationFailureMessage(const std::string& text)
{
    const std::size_t n = std::min(text.size(), sizeof(message) - 1);
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

const char* allocationFailureMessage() { return message; }

AllocationFailureScope::AllocationFailureScope()
{
    setAllocationFailureMessage(kAllocationFailureMessage);
    previous_ = std::set_new_handler(&reportAllocationFailure);
}

AllocationFailureScope::~AllocationFailureScope() { std::set_new_handler(previous_); }
