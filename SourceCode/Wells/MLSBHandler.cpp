/*
 * Keeps the registered handler factory in one shared pointer, null until set.
 */
#include "Wells/MLSBHandler.h"

namespace {

MLSBHandlerFactory theFactory = nullptr;

}  // namespace

void setMLSBHandlerFactory(MLSBHandlerFactory factory)
{
    theFactory = factory;
}

MLSBHandlerFactory registeredMLSBHandlerFactory()
{
    return theFactory;
}
