// What a MediaElement reports to its client, and the values it hands over.
//
// Every ElementObserver call is made on the browser's plug-in thread, in the
// order the events happened there. An observer may call back into its
// element (those calls then run inline), but must not block for long: the
// plug-in thread also runs every plug-in call of every element.
#ifndef HOST_ELEMENT_OBSERVER_H_
#define HOST_ELEMENT_OBSERVER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/npapi/npapi.h"

namespace host {

class MediaElement;

// One frame read back from a shared frame section, planes copied out under
// the section's mutex. Planes are tightly packed: y is width x height bytes,
// u and v are chroma_width x chroma_height bytes each.
struct SharedFrame {
  int32_t buffer_index = -1;
  uint32_t sequence = 0;  // the section's sequence word at the time of reading
  int32_t width = 0;
  int32_t height = 0;
  int32_t chroma_width = 0;
  int32_t chroma_height = 0;
  // True when the sequence number did not advance past the previous frame
  // read: the plug-in found the section's mutex held and kept the old pixels.
  bool stale = false;
  std::vector<uint8_t> y;
  std::vector<uint8_t> u;
  std::vector<uint8_t> v;
};

// The pixels of the element's window bitmap: 4 bytes per pixel in B, G, R, A
// order, rows top to bottom, width * 4 bytes per row.
struct PixelSnapshot {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bgra;
};

// How a stream of the element ended.
enum class StreamEnd {
  kDone,             // every byte delivered, NPRES_DONE
  kNetworkError,     // read or transfer failed after the stream was opened
  kOpenFailed,       // no stream: bad URL, missing file, HTTP error status
  kRefusedByPlugin,  // NPP_NewStream answered an error
  kAborted,          // cancelled by the host (element destroyed)
};

const char* StreamEndName(StreamEnd end);

// Counters of everything that happened to an element; a consistent copy is
// available at any time (MediaElement::stats) and can be waited on
// (MediaElement::WaitUntil).
struct ElementStats {
  // Media callbacks from the plug-in.
  int initialized_calls = 0;
  bool initialized_success = false;  // the latest initialized() value
  int timeupdates = 0;
  int loadcompletes = 0;
  std::vector<std::string> requested_urls;  // every requestload, in order
  std::vector<int32_t> requested_modes;
  int frames_presented = 0;  // framepresented calls

  // Shared-surface frames.
  bool shared_surfaces_attached = false;
  int frames_read = 0;        // read under the mutex and delivered
  int frames_stale = 0;       // of those, sequence did not advance
  int frames_unreadable = 0;  // bad index, no mutex, or mutex wait timed out

  // Painting.
  int invalidations = 0;  // NPN_InvalidateRect calls
  int paints = 0;         // WM_PAINT events sent

  // Async calls.
  int async_calls_run = 0;
  int async_calls_dropped = 0;  // arrived for or after a destroyed instance

  // Streams.
  int streams_opened = 0;  // NPP_NewStream accepted
  int streams_done = 0;
  int streams_failed = 0;       // any end other than kDone
  std::string last_failure;     // why the latest failed stream failed
  int redirects = 0;            // NPP_URLRedirectNotify calls
  int64_t bytes_delivered = 0;  // consumed by NPP_Write, all streams
  int range_requests = 0;       // NPN_RequestRead ranges accepted

  // Calls the plug-in made on a thread where they are not allowed
  // (media callbacks other than on the plug-in thread).
  int calls_off_plugin_thread = 0;
  // Calls of the plug-in naming the instance (or one of its streams) after
  // its NPP_Destroy returned; the plug-in must make none.
  int calls_after_destroy = 0;

  bool destroyed = false;
};

class ElementObserver {
 public:
  virtual ~ElementObserver() = default;

  virtual void OnInitialized(MediaElement* element, bool success) {}
  virtual void OnTimeUpdate(MediaElement* element) {}
  virtual void OnLoadComplete(MediaElement* element) {}
  // The plug-in asked for a URL; the element has already started loading it.
  virtual void OnRequestLoad(MediaElement* element,
                             const std::string& url,
                             int32_t request_mode) {}
  virtual void OnStreamOpened(MediaElement* element,
                              const std::string& url,
                              uint32_t length,
                              bool seekable) {}
  // |reason| says why a stream failed (an HTTP status, a refused redirect,
  // a limit, the transfer's error); empty for kDone.
  virtual void OnStreamEnded(MediaElement* element,
                             const std::string& url,
                             StreamEnd end,
                             const std::string& reason) {}
  virtual void OnRedirect(MediaElement* element,
                          const std::string& new_url,
                          int32_t status) {}
  // The plug-in painted into the window bitmap (after WM_PAINT).
  virtual void OnPainted(MediaElement* element) {}
  // A frame was read from a shared section.
  virtual void OnSharedFrame(MediaElement* element, const SharedFrame& frame) {}
  // Asked before each shared frame is read: whether OnSharedFrame needs its
  // planes. Without them only the section's header is read (under its mutex,
  // so sequence and staleness are still known) and the frame's planes are
  // empty; LastSharedFrame then reads the latest section when asked.
  virtual bool WantsSharedFramePlanes(MediaElement* element) { return true; }
};

}  // namespace host

#endif  // HOST_ELEMENT_OBSERVER_H_
