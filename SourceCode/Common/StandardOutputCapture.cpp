#include "Common/StandardOutputCapture.h"

#include <iostream>
#include <vector>

namespace {

// The innermost active capture; each capture knows the one it interrupts.
StandardOutputCapture* innermost = nullptr;

}  // namespace

StandardOutputCapture::StandardOutputCapture()
    : previous_(std::cout.rdbuf(text_.rdbuf())), outer_(innermost)
{
    innermost = this;
}

StandardOutputCapture::~StandardOutputCapture() { finish(); }

std::string StandardOutputCapture::finish()
{
    if (!active_) return {};
    active_ = false;
    std::cout.flush();
    std::cout.rdbuf(previous_);
    // Captures end in the reverse order of their making; one that ends out
    // of turn leaves the chain of the others as it was.
    if (innermost == this) innermost = outer_;
    std::string text = text_.str();
    text_.str(std::string());
    return text;
}

void writeActiveCapturesBeforeEnd()
{
    std::vector<std::string> texts;
    while (innermost != nullptr) texts.push_back(innermost->finish());
    for (auto text = texts.rbegin(); text != texts.rend(); ++text) std::cout << *text;
    if (!texts.empty()) std::cout.flush();
}
