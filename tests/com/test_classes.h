// The classes of the test server module that the COM tests create.
#ifndef TESTS_COM_TEST_CLASSES_H_
#define TESTS_COM_TEST_CLASSES_H_

#include "platform/com/com.h"

DEFINE_GUID(CLSID_ComTestValue,
            0x6A1F3C52,
            0x0B7E,
            0x4D2A,
            0x9C,
            0x11,
            0x5E,
            0x20,
            0x7B,
            0x44,
            0x81,
            0x01);
// Registered to the module, which does not serve it.
DEFINE_GUID(CLSID_ComTestUnserved,
            0x6A1F3C52,
            0x0B7E,
            0x4D2A,
            0x9C,
            0x11,
            0x5E,
            0x20,
            0x7B,
            0x44,
            0x81,
            0x02);
DEFINE_GUID(IID_IComTestValue,
            0x6A1F3C52,
            0x0B7E,
            0x4D2A,
            0x9C,
            0x11,
            0x5E,
            0x20,
            0x7B,
            0x44,
            0x81,
            0x10);

NPM_INTERFACE_ID(IComTestValue, IID_IComTestValue);
struct IComTestValue : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetValue(LONG* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(LONG value) = 0;
};

#endif  // TESTS_COM_TEST_CLASSES_H_
