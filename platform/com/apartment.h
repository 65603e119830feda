// Internal to npm_com: what object creation needs to know of apartments.
#ifndef PLATFORM_COM_APARTMENT_H_
#define PLATFORM_COM_APARTMENT_H_

namespace com_internal {

// True when the calling thread is in an apartment, or some thread of the
// process is in the multithreaded apartment.
bool CanCreateObjects();

}  // namespace com_internal

#endif  // PLATFORM_COM_APARTMENT_H_
