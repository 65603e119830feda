// The Media Foundation subset the plug-in and the mf / mfplat stand-ins use:
// interfaces in their published method order with their published IIDs, the
// enumerations, error codes and attribute GUIDs, and the exports of mf.dll
// and mfplat.dll. On Windows this header includes <mfapi.h>, <mfidl.h> and
// <mferror.h> (which bring <mfobjects.h>) instead.
//
// The plug-in binds the exports at run time (LoadLibraryW + GetProcAddress),
// so they are plain C names.
#ifndef PLATFORM_MF_MF_H_
#define PLATFORM_MF_MF_H_

#include "platform/com/com.h"
#include "platform/com/dshow_types.h"
#include "platform/win32/windows.h"

#if defined(_WIN32)
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
// Names the mingw-w64 headers lack.
#ifndef PRESENTATION_CURRENT_POSITION
#define PRESENTATION_CURRENT_POSITION 0x7FFFFFFFFFFFFFFFll
#endif
#else

typedef uint8_t UINT8;
// Signed count of 100-nanosecond units, the unit of Media Foundation times and durations: one
// second is 10,000,000 and one millisecond is 10,000. Being signed, it can hold differences and
// times before zero.
typedef LONGLONG MFTIME;
typedef ULONGLONG QWORD;
// Topology and node identifiers share this 64-bit type although they name different things, so the
// compiler does not catch one being passed for the other.
typedef UINT64 TOPOID;
// A plain DWORD rather than an enumeration type, so the unnamed enumeration of event values below
// converts to it implicitly, and a component can carry event numbers of its own through the same
// parameters.
typedef DWORD MediaEventType;

// ---------------------------------------------------------------------------
// Error codes
// ---------------------------------------------------------------------------

#define MF_E_PLATFORM_NOT_INITIALIZED ((HRESULT)0xC00D36B0u)
// These codes follow the HRESULT layout. In 0xC00D36B1 the top bit marks failure, the facility is
// 0x00D and the low word 0x36B1 is the code itself. The literal is unsigned and the cast makes it
// a negative HRESULT, which is what FAILED tests; without the cast a comparison with an HRESULT
// would mix signed and unsigned values.
#define MF_E_BUFFERTOOSMALL ((HRESULT)0xC00D36B1u)
#define MF_E_INVALIDREQUEST ((HRESULT)0xC00D36B2u)
#define MF_E_INVALIDSTREAMNUMBER ((HRESULT)0xC00D36B3u)
#define MF_E_INVALIDMEDIATYPE ((HRESULT)0xC00D36B4u)
#define MF_E_NOTACCEPTING ((HRESULT)0xC00D36B5u)
#define MF_E_NOT_INITIALIZED ((HRESULT)0xC00D36B6u)
#define MF_E_UNSUPPORTED_REPRESENTATION ((HRESULT)0xC00D36B7u)
// Ends an enumeration of media types by index. A loop that asks for type 0, 1, 2 and so on should
// take this as its normal end and treat other failures as errors.
#define MF_E_NO_MORE_TYPES ((HRESULT)0xC00D36B9u)
#define MF_E_UNSUPPORTED_SERVICE ((HRESULT)0xC00D36BAu)
#define MF_E_UNEXPECTED ((HRESULT)0xC00D36BBu)
#define MF_E_INVALIDNAME ((HRESULT)0xC00D36BCu)
#define MF_E_INVALIDTYPE ((HRESULT)0xC00D36BDu)
#define MF_E_INVALID_FILE_FORMAT ((HRESULT)0xC00D36BEu)
#define MF_E_INVALIDINDEX ((HRESULT)0xC00D36BFu)
#define MF_E_INVALID_TIMESTAMP ((HRESULT)0xC00D36C0u)
#define MF_E_UNSUPPORTED_SCHEME ((HRESULT)0xC00D36C3u)
#define MF_E_UNSUPPORTED_BYTESTREAM_TYPE ((HRESULT)0xC00D36C4u)
#define MF_E_UNSUPPORTED_TIME_FORMAT ((HRESULT)0xC00D36C5u)
#define MF_E_NO_SAMPLE_TIMESTAMP ((HRESULT)0xC00D36C8u)
#define MF_E_NO_SAMPLE_DURATION ((HRESULT)0xC00D36C9u)
#define MF_E_INVALID_STREAM_DATA ((HRESULT)0xC00D36CBu)
#define MF_E_UNSUPPORTED_RATE ((HRESULT)0xC00D36D0u)
#define MF_E_THINNING_UNSUPPORTED ((HRESULT)0xC00D36D1u)
#define MF_E_REVERSE_UNSUPPORTED ((HRESULT)0xC00D36D2u)
#define MF_E_UNSUPPORTED_RATE_TRANSITION ((HRESULT)0xC00D36D3u)
#define MF_E_NOT_FOUND ((HRESULT)0xC00D36D5u)
#define MF_E_NOT_AVAILABLE ((HRESULT)0xC00D36D6u)
#define MF_E_NO_CLOCK ((HRESULT)0xC00D36D7u)
// The top bit is clear, so SUCCEEDED accepts this value although it is not S_OK. It answers a
// repeated BeginGetEvent with the same callback and the same state, where one request is already
// pending. The error of nearly the same name two codes of severity away, 0xC00D36D9, is the case
// of the same callback with a different state.
#define MF_S_MULTIPLE_BEGIN ((HRESULT)0x000D36D8u)
#define MF_E_MULTIPLE_BEGIN ((HRESULT)0xC00D36D9u)
// The answer to a BeginGetEvent from a second callback while another one is waiting: an event
// generator serves one subscriber at a time.
#define MF_E_MULTIPLE_SUBSCRIBERS ((HRESULT)0xC00D36DAu)
#define MF_E_TIMER_ORPHANED ((HRESULT)0xC00D36DBu)
#define MF_E_STATE_TRANSITION_PENDING ((HRESULT)0xC00D36DCu)
#define MF_E_UNSUPPORTED_STATE_TRANSITION ((HRESULT)0xC00D36DDu)
#define MF_E_UNRECOVERABLE_ERROR_OCCURRED ((HRESULT)0xC00D36DEu)
#define MF_E_SAMPLE_HAS_TOO_MANY_BUFFERS ((HRESULT)0xC00D36DFu)
#define MF_E_SAMPLE_NOT_WRITABLE ((HRESULT)0xC00D36E0u)
#define MF_E_INVALID_KEY ((HRESULT)0xC00D36E2u)
#define MF_E_BAD_STARTUP_VERSION ((HRESULT)0xC00D36E3u)
#define MF_E_INVALID_POSITION ((HRESULT)0xC00D36E5u)
// An expected answer when an optional attribute is read. The MFGetAttributeUINT32 and
// MFGetAttributeUINT64 helpers at the end of this header turn it, and every other failure, into
// the caller's default.
#define MF_E_ATTRIBUTENOTFOUND ((HRESULT)0xC00D36E6u)
#define MF_E_PROPERTY_TYPE_NOT_ALLOWED ((HRESULT)0xC00D36E7u)
#define MF_E_OPERATION_CANCELLED ((HRESULT)0xC00D36EDu)
#define MF_E_BYTESTREAM_NOT_SEEKABLE ((HRESULT)0xC00D36EEu)
#define MF_E_CANNOT_PARSE_BYTESTREAM ((HRESULT)0xC00D36F0u)
#define MF_E_SOURCERESOLVER_MUTUALLY_EXCLUSIVE_FLAGS ((HRESULT)0xC00D36F1u)
#define MF_E_MEDIAPROC_WRONGSTATE ((HRESULT)0xC00D36F2u)
#define MF_E_CANNOT_CREATE_SINK ((HRESULT)0xC00D36FAu)
#define MF_E_BYTESTREAM_UNKNOWN_LENGTH ((HRESULT)0xC00D36FBu)
#define MF_E_SESSION_PAUSEWHILESTOPPED ((HRESULT)0xC00D36FCu)
#define MF_E_FORMAT_CHANGE_NOT_SUPPORTED ((HRESULT)0xC00D36FEu)
#define MF_E_INVALID_WORKQUEUE ((HRESULT)0xC00D36FFu)
#define MF_E_OUT_OF_RANGE ((HRESULT)0xC00D3702u)
// The polling answer of GetEvent with MF_EVENT_FLAG_NO_WAIT when the queue is empty. It is a
// failure code, so a polling loop has to single it out before it treats FAILED as fatal.
#define MF_E_NO_EVENTS_AVAILABLE ((HRESULT)0xC00D3E80u)
#define MF_E_INVALID_STATE_TRANSITION ((HRESULT)0xC00D3E82u)
#define MF_E_END_OF_STREAM ((HRESULT)0xC00D3E84u)
// Reported by an object after its Shutdown. During teardown, calls that are still in flight can
// end with it, so callbacks should expect it and stop asking for more events.
#define MF_E_SHUTDOWN ((HRESULT)0xC00D3E85u)
#define MF_E_NO_DURATION ((HRESULT)0xC00D3E8Au)
#define MF_E_INVALID_FORMAT ((HRESULT)0xC00D3E8Cu)
#define MF_E_PROPERTY_NOT_FOUND ((HRESULT)0xC00D3E8Du)
#define MF_E_MEDIA_SOURCE_NOT_STARTED ((HRESULT)0xC00D3E91u)
#define MF_E_UNSUPPORTED_FORMAT ((HRESULT)0xC00D3E98u)
#define MF_E_MEDIA_SOURCE_WRONGSTATE ((HRESULT)0xC00D3E9Bu)
#define MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED ((HRESULT)0xC00D3E9Cu)
#define MF_E_NETWORK_RESOURCE_FAILURE ((HRESULT)0xC00D4268u)
#define MF_E_STREAMSINK_REMOVED ((HRESULT)0xC00D4A38u)
#define MF_E_STREAMSINKS_OUT_OF_SYNC ((HRESULT)0xC00D4A3Au)
#define MF_E_STREAMSINKS_FIXED ((HRESULT)0xC00D4A3Bu)
#define MF_E_STREAMSINK_EXISTS ((HRESULT)0xC00D4A3Cu)
#define MF_E_SINK_ALREADYSTOPPED ((HRESULT)0xC00D4A3Fu)
#define MF_E_NO_AUDIO_PLAYBACK_DEVICE ((HRESULT)0xC00D4E84u)
#define MF_E_TOPO_INVALID_OPTIONAL_NODE ((HRESULT)0xC00D520Eu)
#define MF_E_TOPO_CODEC_NOT_FOUND ((HRESULT)0xC00D5212u)
#define MF_E_TOPO_CANNOT_CONNECT ((HRESULT)0xC00D5213u)
#define MF_E_TOPO_UNSUPPORTED ((HRESULT)0xC00D5214u)
#define MF_E_TOPO_INVALID_TIME_ATTRIBUTES ((HRESULT)0xC00D5215u)
#define MF_E_TOPO_LOOPS_IN_TOPOLOGY ((HRESULT)0xC00D5216u)
#define MF_E_TOPO_MISSING_PRESENTATION_DESCRIPTOR ((HRESULT)0xC00D5217u)
#define MF_E_TOPO_MISSING_STREAM_DESCRIPTOR ((HRESULT)0xC00D5218u)
#define MF_E_TOPO_STREAM_DESCRIPTOR_NOT_SELECTED ((HRESULT)0xC00D5219u)
#define MF_E_TOPO_MISSING_SOURCE ((HRESULT)0xC00D521Au)
#define MF_E_TOPO_SINK_ACTIVATES_UNSUPPORTED ((HRESULT)0xC00D521Bu)
#define MF_E_TRANSFORM_TYPE_NOT_SET ((HRESULT)0xC00D6D60u)
// Part of a transform's normal conversation rather than a broken stream: the output type has to be
// negotiated again before more output is taken.
#define MF_E_TRANSFORM_STREAM_CHANGE ((HRESULT)0xC00D6D61u)
// Also part of normal operation although FAILED is true for it: the transform has no output until
// it is given another input sample. Code that ends the stream on each failed HRESULT would stop at
// the first such answer.
#define MF_E_TRANSFORM_NEED_MORE_INPUT ((HRESULT)0xC00D6D72u)
#define MF_E_CLOCK_NO_TIME_SOURCE ((HRESULT)0xC00D9C41u)
#define MF_E_CLOCK_STATE_ALREADY_SET ((HRESULT)0xC00D9C42u)
#define MF_E_CLOCK_NOT_SIMPLE ((HRESULT)0xC00D9C43u)

// ---------------------------------------------------------------------------
// Versions, startup, work queues, async flags
// ---------------------------------------------------------------------------

#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
// The SDK number sits in the high word and the API number in the low word: (0x0002 << 16) | 0x0070
// gives 0x00020070. This is the value to pass as the Version argument of MFStartup, whose error
// for a mismatch is MF_E_BAD_STARTUP_VERSION.
#define MF_VERSION ((MF_SDK_VERSION << 16) | MF_API_VERSION)
#define MFSTARTUP_NOSOCKET 0x1
// An alias, so a startup with LITE and one with NOSOCKET cannot be told apart. FULL is 0, which
// means it is the absence of the flag and cannot be tested with a bitwise and.
#define MFSTARTUP_LITE MFSTARTUP_NOSOCKET
#define MFSTARTUP_FULL 0

// Identifiers, not flags: they are compared as whole numbers. MULTITHREADED is 5, which has the
// same bits as STANDARD (1) and TIMER (4) together, so a bit test would give wrong matches.
#define MFASYNC_CALLBACK_QUEUE_UNDEFINED 0x00000000u
#define MFASYNC_CALLBACK_QUEUE_STANDARD 0x00000001u
#define MFASYNC_CALLBACK_QUEUE_RT 0x00000002u
#define MFASYNC_CALLBACK_QUEUE_IO 0x00000003u
#define MFASYNC_CALLBACK_QUEUE_TIMER 0x00000004u
#define MFASYNC_CALLBACK_QUEUE_MULTITHREADED 0x00000005u
#define MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION 0x00000007u
// Separates identifiers of allocated queues, which have bits in the high word, from the small
// standard numbers. For example, 0x00010000 & 0xFFFF0000 is not zero, while 5 & 0xFFFF0000 is
// zero.
#define MFASYNC_CALLBACK_QUEUE_PRIVATE_MASK 0xFFFF0000u
#define MFASYNC_CALLBACK_QUEUE_ALL 0xFFFFFFFFu

// Bits a callback returns through the flags parameter of IMFAsyncCallback::GetParameters, as
// promises about how its Invoke behaves. Unlike the queue identifiers, these can be combined.
#define MFASYNC_FAST_IO_PROCESSING_CALLBACK 0x00000001u
#define MFASYNC_SIGNAL_CALLBACK 0x00000002u
#define MFASYNC_BLOCKING_CALLBACK 0x00000004u
#define MFASYNC_REPLY_CALLBACK 0x00000008u

// Without this bit IMFMediaEventGenerator::GetEvent waits until an event arrives, so a caller that
// must not block has to pass it and handle MF_E_NO_EVENTS_AVAILABLE.
#define MF_EVENT_FLAG_NO_WAIT 0x00000001u

// The largest signed 64-bit value, 2^63 - 1, used as a marker in place of a start time. Check for
// it before doing arithmetic on a start offset, since adding even 1 to it overflows a LONGLONG.
#define PRESENTATION_CURRENT_POSITION 0x7FFFFFFFFFFFFFFFll

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

enum MF_ATTRIBUTE_TYPE {
  // Each value is the PROPVARIANT type tag of the stored item, so a value of this type can be
  // compared with the vt field of a PROPVARIANT without a conversion table. There are only these
  // seven types; a signed number or a BOOL has to be stored as UINT32 or UINT64.
  MF_ATTRIBUTE_UINT32 = VT_UI4,
  MF_ATTRIBUTE_UINT64 = VT_UI8,
  MF_ATTRIBUTE_DOUBLE = VT_R8,
  MF_ATTRIBUTE_GUID = VT_CLSID,
  MF_ATTRIBUTE_STRING = VT_LPWSTR,
  // A counted array of bytes: VT_VECTOR (0x1000) combined with VT_UI1 (0x11) gives 0x1011. It must
  // be compared as a whole, because the VT_UI1 part alone denotes a single byte.
  MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
  MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

// Chooses which side's items decide the result of IMFAttributes::Compare. With OUR_ITEMS, extra
// items on the other side do not matter; with THEIR_ITEMS, extra items on this side do not. Take
// ours {A=1} and theirs {A=1, B=2}: OUR_ITEMS and INTERSECTION match, THEIR_ITEMS and ALL_ITEMS do
// not, and SMALLER compares by the shorter set, so it matches.
enum MF_ATTRIBUTES_MATCH_TYPE {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
  MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// Result bits of IMFMediaType::IsEqual, one for each aspect that agrees. All four together make
// 0xF. Two types with equal major type and subtype but different other attributes can give 0x3,
// which is enough to recognise a format but not to treat the types as identical.
#define MF_MEDIATYPE_EQUAL_MAJOR_TYPES 0x00000001u
#define MF_MEDIATYPE_EQUAL_FORMAT_TYPES 0x00000002u
#define MF_MEDIATYPE_EQUAL_FORMAT_DATA 0x00000004u
#define MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA 0x00000008u

// INVALID is 0, so a zero-initialised state is not mistaken for a stopped clock. Stopped and
// paused are separate states: a paused clock keeps its position, while a stopped one goes back to
// the start.
enum MFCLOCK_STATE {
  MFCLOCK_STATE_INVALID = 0,
  MFCLOCK_STATE_RUNNING = 1,
  MFCLOCK_STATE_STOPPED = 2,
  MFCLOCK_STATE_PAUSED = 3,
};

// Bits, reported by IMFClock::GetClockCharacteristics and combined with or. The lowest one here is
// 0x2, so a characteristics value must not be tested as if it were a BOOL equal to 1.
enum MFCLOCK_CHARACTERISTICS_FLAGS {
  MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ = 0x2,
  MFCLOCK_CHARACTERISTICS_FLAG_ALWAYS_RUNNING = 0x4,
  MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK = 0x8,
};

// Ticks per second of a clock that counts in 100-nanosecond units: 10,000,000 × 100 ns is one
// second. A clock that reports it hands out times on the same scale as MFTIME, so its readings
// need no conversion.
#define MFCLOCK_FREQUENCY_HNS 10000000
#define MFCLOCK_TOLERANCE_UNKNOWN 50000
// The jitter values are in 100-nanosecond units as well: 1000 is 100 microseconds, 4000 is 400
// microseconds and 10000 is one millisecond.
#define MFCLOCK_JITTER_ISR 1000
#define MFCLOCK_JITTER_DPC 4000
#define MFCLOCK_JITTER_PASSIVE 10000

// Filled in by IMFClock::GetProperties. The field order and types are the binary layout shared
// with the caller; the 64-bit frequency after a 32-bit flags field brings padding with it on
// common ABIs, so copy it by field or as a whole struct and do not assume that the sizes of the
// fields add up.
typedef struct _MFCLOCK_PROPERTIES {
  ULONGLONG qwCorrelationRate;
  GUID guidClockId;
  DWORD dwClockFlags;
  ULONGLONG qwClockFrequency;
  DWORD dwClockTolerance;
  DWORD dwClockJitter;
} MFCLOCK_PROPERTIES;

// The direction is given apart from the size of the rate in IMFRateSupport, whereas
// IMFRateControl::SetRate expresses reverse playback through the sign of one float.
enum MFRATE_DIRECTION {
  MFRATE_FORWARD = 0,
  MFRATE_REVERSE = 1,
};

enum MF_TOPOLOGY_TYPE {
  MF_TOPOLOGY_OUTPUT_NODE = 0,
  MF_TOPOLOGY_SOURCESTREAM_NODE = 1,
  MF_TOPOLOGY_TRANSFORM_NODE = 2,
  MF_TOPOLOGY_TEE_NODE = 3,
  // Not a node type. As 0xFFFFFFFF does not fit in an int, it makes the compiler choose an
  // unsigned 32-bit type for the enumeration, so the size stays that of a DWORD in method
  // signatures. A switch over node types needs no case for it beyond a default.
  MF_TOPOLOGY_MAX = 0xFFFFFFFF,
};

// The values rise along the life of a topology, from ready through started to ended, with gaps
// between them. They arrive as the MF_EVENT_TOPOLOGY_STATUS attribute of a MESessionTopologyStatus
// event; several such events come for one topology, so a handler has to look at the value and not
// just at the event type.
enum MF_TOPOSTATUS {
  MF_TOPOSTATUS_INVALID = 0,
  MF_TOPOSTATUS_READY = 100,
  MF_TOPOSTATUS_STARTED_SOURCE = 200,
  MF_TOPOSTATUS_DYNAMIC_CHANGED = 210,
  MF_TOPOSTATUS_SINK_SWITCHED = 300,
  MF_TOPOSTATUS_ENDED = 400,
};

// Tells the caller of a source resolver what the returned IUnknown is. MEDIASOURCE is 0, so a
// variable that was initialised to 0 looks like a media source; start from MF_OBJECT_INVALID and
// check the HRESULT first.
enum MF_OBJECT_TYPE {
  MF_OBJECT_MEDIASOURCE = 0,
  MF_OBJECT_BYTESTREAM = 1,
  MF_OBJECT_INVALID = 2,
};

// These bits form the dwFlags argument of the source resolver methods. At least the kind of object
// wanted, MEDIASOURCE or BYTESTREAM, is chosen here, and the read and write bits from 0x00010000
// upwards state the access needed. Opening a media source for reading gives 0x00000001 |
// 0x00010000 = 0x00010001.
#define MF_RESOLUTION_MEDIASOURCE 0x00000001u
#define MF_RESOLUTION_BYTESTREAM 0x00000002u
#define MF_RESOLUTION_CONTENT_DOES_NOT_HAVE_TO_MATCH_EXTENSION_OR_MIME_TYPE \
  0x00000010u
// Matters for ownership when creation from a byte stream fails: with the bit set the caller's
// stream stays open and can be tried again, while without it the resolver may close the stream.
#define MF_RESOLUTION_KEEP_BYTE_STREAM_ALIVE_ON_FAIL 0x00000020u
#define MF_RESOLUTION_READ 0x00010000u
#define MF_RESOLUTION_WRITE 0x00020000u

// Bits for the flags argument of IMFMediaSession::SetTopology. CLEAR_CURRENT goes with a null
// topology pointer, and IMMEDIATE drops what is playing instead of queueing the new topology
// behind it.
#define MFSESSION_SETTOPOLOGY_IMMEDIATE 0x00000001u
#define MFSESSION_SETTOPOLOGY_NORESOLUTION 0x00000002u
#define MFSESSION_SETTOPOLOGY_CLEAR_CURRENT 0x00000004u
// Has the same value as MFSESSION_SETTOPOLOGY_IMMEDIATE but belongs to GetFullTopology. The two
// are plain macros, so the compiler does not notice when one is passed to the other method.
#define MFSESSION_GETFULLTOPOLOGY_CURRENT 0x00000001u

// Capability bits, returned by GetSessionCapabilities and carried by MF_EVENT_SESSIONCAPS. The
// value 0x8 is skipped: a session that can start, seek, pause and play forward at other rates
// reports 0x1 | 0x2 | 0x4 | 0x10 = 0x17.
#define MFSESSIONCAP_START 0x00000001u
#define MFSESSIONCAP_SEEK 0x00000002u
#define MFSESSIONCAP_PAUSE 0x00000004u
#define MFSESSIONCAP_RATE_FORWARD 0x00000010u
#define MFSESSIONCAP_RATE_REVERSE 0x00000020u

// Characteristics of a media sink as a whole. FIXED_STREAMS decides whether AddStreamSink and
// RemoveStreamSink can work at all: on such a sink they answer MF_E_STREAMSINKS_FIXED. RATELESS
// says that samples are taken as fast as they come, not by the presentation clock.
#define MEDIASINK_FIXED_STREAMS 0x00000001u
#define MEDIASINK_CANNOT_MATCH_CLOCK 0x00000002u
#define MEDIASINK_RATELESS 0x00000004u
#define MEDIASINK_CLOCK_REQUIRED 0x00000008u
#define MEDIASINK_CAN_PREROLL 0x00000010u
#define MEDIASINK_REQUIRE_REFERENCE_MEDIATYPE 0x00000020u

// Bits despite being an enumeration, so a combination such as CAN_SEEK | CAN_PAUSE (0x6) has type
// int in C++ and is kept in a DWORD. Characteristics can change while a source is in use, which
// MESourceCharacteristicsChanged announces.
enum MFMEDIASOURCE_CHARACTERISTICS {
  MFMEDIASOURCE_IS_LIVE = 0x1,
  MFMEDIASOURCE_CAN_SEEK = 0x2,
  MFMEDIASOURCE_CAN_PAUSE = 0x4,
  MFMEDIASOURCE_HAS_SLOW_SEEK = 0x8,
};

// The kinds of marker that PlaceMarker puts in line between samples. ENDOFSEGMENT is what lets a
// sink know that no more data follows, and TICK stands for a gap in the stream, so that the sink
// does not wait for a sample at that time.
enum MFSTREAMSINK_MARKER_TYPE {
  MFSTREAMSINK_MARKER_DEFAULT = 0,
  MFSTREAMSINK_MARKER_ENDOFSEGMENT = 1,
  MFSTREAMSINK_MARKER_TICK = 2,
  MFSTREAMSINK_MARKER_EVENT = 3,
};

// Capability bits of a byte stream. Test IS_SEEKABLE before relying on SetCurrentPosition or Seek;
// a network stream may lack it. HAS_SLOW_SEEK allows seeking but warns a reader to prefer forward
// reads.
#define MFBYTESTREAM_IS_READABLE 0x00000001u
#define MFBYTESTREAM_IS_WRITABLE 0x00000002u
#define MFBYTESTREAM_IS_SEEKABLE 0x00000004u
#define MFBYTESTREAM_IS_REMOTE 0x00000008u
#define MFBYTESTREAM_IS_DIRECTORY 0x00000080u
#define MFBYTESTREAM_HAS_SLOW_SEEK 0x00000100u
#define MFBYTESTREAM_IS_PARTIALLY_DOWNLOADED 0x00000200u
#define MFBYTESTREAM_SHARE_WRITE 0x00000400u
#define MFBYTESTREAM_DOES_NOT_USE_NETWORK 0x00000800u
// A flag for the Seek call, not a capability, although it shares the prefix and the value 0x1 of
// MFBYTESTREAM_IS_READABLE.
#define MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO 0x00000001u

// There is no origin for the end of the stream. To seek relative to the end, take GetLength and
// use msoBegin: 100 bytes before the end of a 5000-byte stream is msoBegin with an offset of 4900.
enum MFBYTESTREAM_SEEK_ORIGIN {
  msoBegin = 0,
  msoCurrent = 1,
};

enum MFVideoInterlaceMode {
  MFVideoInterlace_Unknown = 0,
  // The numbers are those stored in MF_MT_INTERLACE_MODE, so progressive is 2 and not 1. Other
  // values may be found in a media type that came from elsewhere, so code that reads the attribute
  // should keep a path for them.
  MFVideoInterlace_Progressive = 2,
};

// Media event types.
enum {
  // The hundreds digit groups the events by sender: 100 and up come from the session, 200 and up
  // from sources and their streams, 300 and up from sinks, 600 and up from transforms. The numbers
  // are not contiguous (113 is followed by 122), so tables must not be indexed by them. The
  // enumeration has no name, as MediaEventType is a DWORD.
  MEUnknown = 0,
  // An event that reports failure by itself. Other events can fail too: their type then says which
  // operation ended, and IMFMediaEvent::GetStatus holds its result, so the status has to be read
  // for each event.
  MEError = 1,
  MEExtendedType = 2,
  MENonFatalError = 3,
  MESessionUnknown = 100,
  MESessionTopologySet = 101,
  MESessionTopologiesCleared = 102,
  MESessionStarted = 103,
  MESessionPaused = 104,
  MESessionStopped = 105,
  // Marks the end of the asynchronous IMFMediaSession::Close. Shut the session and its source down
  // after this event, not straight after the call to Close returns.
  MESessionClosed = 106,
  MESessionEnded = 107,
  MESessionRateChanged = 108,
  MESessionScrubSampleComplete = 109,
  MESessionCapabilitiesChanged = 110,
  MESessionTopologyStatus = 111,
  MESessionNotifyPresentationTime = 112,
  MENewPresentation = 113,
  MEBufferingStarted = 122,
  MEBufferingStopped = 123,
  MERendererEvent = 128,
  MESessionStreamSinkFormatChanged = 129,
  MESourceUnknown = 200,
  MESourceStarted = 201,
  MEStreamStarted = 202,
  MESourceSeeked = 203,
  MEStreamSeeked = 204,
  MENewStream = 205,
  MEUpdatedStream = 206,
  MESourceStopped = 207,
  MEStreamStopped = 208,
  MESourcePaused = 209,
  MEStreamPaused = 210,
  // Concerns all streams of the presentation, where MEEndOfStream (212) concerns one. A reader
  // that stops at the first 212 loses the rest of the longer streams.
  MEEndOfPresentation = 211,
  MEEndOfStream = 212,
  MEMediaSample = 213,
  MEStreamTick = 214,
  MEStreamThinMode = 215,
  MEStreamFormatChanged = 216,
  MESourceRateChanged = 217,
  MEEndOfPresentationSegment = 218,
  MESourceCharacteristicsChanged = 219,
  MESourceRateChangeRequested = 220,
  MESourceMetadataChanged = 221,
  MESinkUnknown = 300,
  MEStreamSinkStarted = 301,
  MEStreamSinkStopped = 302,
  MEStreamSinkPaused = 303,
  MEStreamSinkRateChanged = 304,
  // Each such event asks for one sample, which is then handed over with
  // IMFStreamSink::ProcessSample. This request is what paces delivery; without it the sink's queue
  // would have no bound.
  MEStreamSinkRequestSample = 305,
  MEStreamSinkMarker = 306,
  MEStreamSinkPrerolled = 307,
  MEStreamSinkScrubSampleComplete = 308,
  MEStreamSinkFormatChanged = 309,
  MEStreamSinkDeviceChanged = 310,
  MEQualityNotify = 311,
  MESinkInvalidated = 312,
  MEAudioSessionNameChanged = 313,
  MEAudioSessionVolumeChanged = 314,
  MEAudioSessionDeviceRemoved = 315,
  MEAudioSessionServerShutdown = 316,
  MEAudioSessionGroupingParamChanged = 317,
  MEAudioSessionIconChanged = 318,
  MEAudioSessionFormatChanged = 319,
  MEAudioSessionDisconnected = 320,
  MEAudioSessionExclusiveModeOverride = 321,
  METransformUnknown = 600,
  METransformNeedInput = 601,
  METransformHaveOutput = 602,
  METransformDrainComplete = 603,
  METransformMarker = 604,
  // An upper limit for the event numbers reserved here; a component's own events belong above it,
  // so that they cannot collide with the ones listed.
  MEReservedMax = 10000,
};

// ---------------------------------------------------------------------------
// GUIDs: major types, subtypes, attribute keys, services
// ---------------------------------------------------------------------------

DEFINE_GUID(MFMediaType_Default,
            0x81A412E6,
            0x8103,
            0x4B06,
            0x85,
            0x7F,
            0x18,
            0x62,
            0x78,
            0x10,
            0x24,
            0xAC);
// The number is the FOURCC read as a little-endian integer: the bytes 0x61 0x75 0x64 0x73 spell
// "auds", and 0x73646976 on the next line spells "vids". They are the same identifiers as
// DirectShow's audio and video major types, so a major type can be compared across the two APIs
// directly.
NPM_FOURCC_GUID(MFMediaType_Audio, 0x73647561);
NPM_FOURCC_GUID(MFMediaType_Video, 0x73646976);
DEFINE_GUID(MFMediaType_Protected,
            0x7B4B6FE6,
            0x9D04,
            0x4494,
            0xBE,
            0x14,
            0x7E,
            0x0B,
            0xD0,
            0x76,
            0xC8,
            0xE4);
DEFINE_GUID(MFMediaType_SAMI,
            0xE69669A0,
            0x3DCD,
            0x40CB,
            0x9E,
            0x2E,
            0x37,
            0x08,
            0x38,
            0x7C,
            0x06,
            0x16);
// Script, Image and Binary differ only in the last digit of the first field (22, 23 and 25), so a
// comparison has to cover the first field in full.
DEFINE_GUID(MFMediaType_Script,
            0x72178C22,
            0xE45B,
            0x11D5,
            0xBC,
            0x2A,
            0x00,
            0xB0,
            0xD0,
            0xF3,
            0xF4,
            0xAB);
DEFINE_GUID(MFMediaType_Image,
            0x72178C23,
            0xE45B,
            0x11D5,
            0xBC,
            0x2A,
            0x00,
            0xB0,
            0xD0,
            0xF3,
            0xF4,
            0xAB);
DEFINE_GUID(MFMediaType_Binary,
            0x72178C25,
            0xE45B,
            0x11D5,
            0xBC,
            0x2A,
            0x00,
            0xB0,
            0xD0,
            0xF3,
            0xF4,
            0xAB);
// The same GUID as DirectShow's MEDIATYPE_Stream: a stream of bytes that has not yet been split
// into audio and video.
DEFINE_GUID(MFMediaType_Stream,
            0xE436EB83,
            0x524F,
            0x11CE,
            0x9F,
            0x53,
            0x00,
            0x20,
            0xAF,
            0x0B,
            0xA7,
            0x70);

// Uncompressed RGB subtypes carry their D3DFORMAT value in the first field.
NPM_FOURCC_GUID(MFVideoFormat_RGB32, 22);
// RGB32 (22) and ARGB32 (21) both take four bytes per pixel; they differ in whether the fourth
// byte means alpha. The D3DFORMAT numbers do not follow the bit depth: 24 here is the 16-bit
// RGB555 format, and the 24-bit format has the number 20.
NPM_FOURCC_GUID(MFVideoFormat_ARGB32, 21);
NPM_FOURCC_GUID(MFVideoFormat_RGB24, 20);
NPM_FOURCC_GUID(MFVideoFormat_RGB555, 24);
NPM_FOURCC_GUID(MFVideoFormat_RGB565, 23);
// From here on the first field is a FOURCC in little-endian order: 0x3231564E is stored as the
// bytes 4E 56 31 32, which read "NV12". To add a format, write its four characters backwards, last
// character in the highest byte.
NPM_FOURCC_GUID(MFVideoFormat_NV12, 0x3231564E);
// I420 and IYUV describe the same planar layout under two codes, so code that accepts one should
// accept the other. YV12 has the same sizes but stores the V plane before the U plane; treating it
// as I420 swaps the two colour differences.
NPM_FOURCC_GUID(MFVideoFormat_I420, 0x30323449);
NPM_FOURCC_GUID(MFVideoFormat_IYUV, 0x56555949);
NPM_FOURCC_GUID(MFVideoFormat_YV12, 0x32315659);
NPM_FOURCC_GUID(MFVideoFormat_YUY2, 0x32595559);
NPM_FOURCC_GUID(MFVideoFormat_UYVY, 0x59565955);
NPM_FOURCC_GUID(MFVideoFormat_H264, 0x34363248);
NPM_FOURCC_GUID(MFVideoFormat_HEVC, 0x43564548);
NPM_FOURCC_GUID(MFVideoFormat_MP4V, 0x5634504D);
NPM_FOURCC_GUID(MFVideoFormat_MJPG, 0x47504A4D);
NPM_FOURCC_GUID(MFVideoFormat_VP80, 0x30385056);
NPM_FOURCC_GUID(MFVideoFormat_VP90, 0x30395056);
NPM_FOURCC_GUID(MFVideoFormat_WMV3, 0x33564D57);
NPM_FOURCC_GUID(MFVideoFormat_WMV1, 0x31564D57);
NPM_FOURCC_GUID(MFVideoFormat_WMV2, 0x32564D57);
NPM_FOURCC_GUID(MFVideoFormat_WVC1, 0x31435657);
NPM_FOURCC_GUID(MFVideoFormat_MP43, 0x3334504D);
NPM_FOURCC_GUID(MFVideoFormat_MPG1, 0x3147504D);
// Not built from a FOURCC: this is the DirectShow subtype for MPEG-2 video, so code that derives a
// FOURCC from the first field gets nothing useful for this format.
DEFINE_GUID(MFVideoFormat_MPEG2,
            0xE06D8026,
            0xDB46,
            0x11CF,
            0xB4,
            0xD1,
            0x00,
            0x80,
            0x5F,
            0x6C,
            0xBB,
            0xEA);

// For audio the first field is a WAVEFORMATEX format tag instead of a FOURCC: 1 is PCM and 3 is
// IEEE float. A subtype can thus be made from wFormatTag directly, except for the formats that
// have a full GUID of their own, such as Vorbis and Dolby AC3 below.
NPM_FOURCC_GUID(MFAudioFormat_PCM, 0x0001);
NPM_FOURCC_GUID(MFAudioFormat_Float, 0x0003);
NPM_FOURCC_GUID(MFAudioFormat_MP3, 0x0055);
// The tag 0x1610 is the one for AAC with a description of its payload, so media types with this
// subtype go together with MF_MT_AAC_PAYLOAD_TYPE and the decoder configuration in
// MF_MT_USER_DATA.
NPM_FOURCC_GUID(MFAudioFormat_AAC, 0x1610);
NPM_FOURCC_GUID(MFAudioFormat_WMAudioV8, 0x0161);
NPM_FOURCC_GUID(MFAudioFormat_WMAudioV9, 0x0162);
NPM_FOURCC_GUID(MFAudioFormat_WMAudio_Lossless, 0x0163);
NPM_FOURCC_GUID(MFAudioFormat_MPEG, 0x0050);
DEFINE_GUID(MFAudioFormat_Dolby_DDPlus,
            0xA7FB87AF,
            0x2D02,
            0x42FB,
            0xA4,
            0xD4,
            0x05,
            0xCD,
            0x93,
            0x84,
            0x3B,
            0xDD);
NPM_FOURCC_GUID(MFAudioFormat_ALAC, 0x6C61);
NPM_FOURCC_GUID(MFAudioFormat_FLAC, 0xF1AC);
NPM_FOURCC_GUID(MFAudioFormat_Opus, 0x704F);
DEFINE_GUID(MFAudioFormat_Vorbis,
            0x8D2FD10B,
            0x5841,
            0x4A6B,
            0x89,
            0x05,
            0x58,
            0x8F,
            0xEC,
            0x1A,
            0xDE,
            0xD9);
// Shares all but the first field with MFVideoFormat_MPEG2 (0xE06D802C against 0xE06D8026), as both
// come from the same DirectShow family of subtypes.
DEFINE_GUID(MFAudioFormat_Dolby_AC3,
            0xE06D802C,
            0xDB46,
            0x11CF,
            0xB4,
            0xD1,
            0x00,
            0x80,
            0x5F,
            0x6C,
            0xBB,
            0xEA);

// Representations for IMFMediaType::GetRepresentation.
DEFINE_GUID(AM_MEDIA_TYPE_REPRESENTATION,
            0xE2E42AD2,
            0x132C,
            0x491E,
            0xA2,
            0x68,
            0x3C,
            0x7C,
            0x2D,
            0xCA,
            0x18,
            0x1F);
// A format type, not a major type or a subtype: it goes in the formattype field of an
// AM_MEDIA_TYPE and tells the reader which structure the format block holds. Checking it comes
// before casting that block.
DEFINE_GUID(FORMAT_MFVideoFormat,
            0xAED4AB2D,
            0x7326,
            0x43CB,
            0x94,
            0x64,
            0xC8,
            0x79,
            0xCA,
            0xB9,
            0xC4,
            0x3D);

// Media type attributes.
DEFINE_GUID(MF_MT_MAJOR_TYPE,
            0x48EBA18E,
            0xF8C9,
            0x4687,
            0xBF,
            0x11,
            0x0A,
            0x74,
            0xC9,
            0xF9,
            0x6A,
            0x8F);
// With MF_MT_MAJOR_TYPE this identifies the format. The value is stored as a GUID item, so it is
// read with GetGUID; the integer getters answer with a type error for it.
DEFINE_GUID(MF_MT_SUBTYPE,
            0xF7E34C9A,
            0x42E8,
            0x4714,
            0xB7,
            0x4B,
            0xCB,
            0x29,
            0xD7,
            0x2C,
            0x35,
            0xE5);
// A BOOL stored as UINT32, since there is no boolean item type. It is true for uncompressed
// formats, where decoding can begin at any sample.
DEFINE_GUID(MF_MT_ALL_SAMPLES_INDEPENDENT,
            0xC9173739,
            0x5E56,
            0x461C,
            0xB7,
            0x13,
            0x46,
            0xFB,
            0x99,
            0x5C,
            0xB9,
            0x5F);
DEFINE_GUID(MF_MT_FIXED_SIZE_SAMPLES,
            0xB8EBEFAF,
            0xB718,
            0x4E04,
            0xB0,
            0xA9,
            0x11,
            0x67,
            0x75,
            0xE3,
            0x32,
            0x1B);
DEFINE_GUID(MF_MT_COMPRESSED,
            0x3AFD0CEE,
            0x18F2,
            0x4BA5,
            0xA1,
            0x10,
            0x8B,
            0xEA,
            0x50,
            0x2E,
            0x1F,
            0x92);
// The size in bytes of one sample when MF_MT_FIXED_SIZE_SAMPLES is true. For example, a tightly
// packed 640 × 480 RGB32 frame is 640 × 480 × 4 = 1,228,800 bytes.
DEFINE_GUID(MF_MT_SAMPLE_SIZE,
            0xDAD3AB78,
            0x1990,
            0x408B,
            0xBC,
            0xE2,
            0xEB,
            0xA6,
            0x73,
            0xDA,
            0xCC,
            0x10);
// A blob of codec-specific setup bytes, for audio the bytes that follow the WAVEFORMATEX in the
// matching DirectShow format. Its layout depends on the subtype, so look at the subtype before
// parsing, and take the length from GetBlobSize: the content comes from the media and may be
// shorter than a parser expects.
DEFINE_GUID(MF_MT_USER_DATA,
            0xB6BC765F,
            0x4C3B,
            0x40A4,
            0xBD,
            0x51,
            0x25,
            0x35,
            0xB6,
            0x6F,
            0xE0,
            0x9D);
DEFINE_GUID(MF_MT_AM_FORMAT_TYPE,
            0x73D1072D,
            0x1870,
            0x4174,
            0xA0,
            0x63,
            0x29,
            0xFF,
            0x4F,
            0xF6,
            0xC1,
            0x1E);
DEFINE_GUID(MF_MT_AUDIO_NUM_CHANNELS,
            0x37E48BF5,
            0x645E,
            0x4C5B,
            0x89,
            0xDE,
            0xAD,
            0xA9,
            0xE2,
            0x9B,
            0x69,
            0x6A);
DEFINE_GUID(MF_MT_AUDIO_SAMPLES_PER_SECOND,
            0x5FAEEAE7,
            0x0290,
            0x4C31,
            0x9E,
            0x8A,
            0xC5,
            0x34,
            0xF6,
            0x8D,
            0x9D,
            0xBA);
// The sampling rate as a double, next to the integer MF_MT_AUDIO_SAMPLES_PER_SECOND. It is read
// with GetDouble and serves rates that are not whole numbers; the integer attribute is the usual
// one.
DEFINE_GUID(MF_MT_AUDIO_FLOAT_SAMPLES_PER_SECOND,
            0xFB3B724A,
            0xCFB5,
            0x4319,
            0xAE,
            0xFE,
            0x6E,
            0x42,
            0xB2,
            0x40,
            0x61,
            0x32);
// Bytes, whereas MF_MT_AVG_BITRATE counts bits. For 48 kHz stereo 16-bit PCM it is 48,000 × 4 =
// 192,000; the same stream has a bit rate of 1,536,000.
DEFINE_GUID(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
            0x1AAB75C8,
            0xCFEF,
            0x451C,
            0xAB,
            0x95,
            0xAC,
            0x03,
            0x4B,
            0x8E,
            0x17,
            0x31);
// The smallest unit that can be cut or copied without splitting a frame. For PCM it is channels ×
// bits / 8, so stereo 16-bit gives 2 × 16 / 8 = 4, and buffer lengths should be multiples of it.
DEFINE_GUID(MF_MT_AUDIO_BLOCK_ALIGNMENT,
            0x322DE230,
            0x9EEB,
            0x43BD,
            0xAB,
            0x7A,
            0xFF,
            0x41,
            0x22,
            0x51,
            0x54,
            0x1D);
DEFINE_GUID(MF_MT_AUDIO_BITS_PER_SAMPLE,
            0xF2DEB57F,
            0x40FA,
            0x4764,
            0xAA,
            0x33,
            0xED,
            0x4F,
            0x2D,
            0x1F,
            0xF6,
            0x69);
// The bits that carry signal, which can be fewer than the container's MF_MT_AUDIO_BITS_PER_SAMPLE:
// 24-bit audio in 32-bit words has 24 here and 32 there. Strides are computed from the container
// size, never from this one.
DEFINE_GUID(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE,
            0xD9BF8D6A,
            0x9530,
            0x4B7C,
            0x9D,
            0xDF,
            0xFF,
            0x6F,
            0xD5,
            0x8B,
            0xBD,
            0x06);
DEFINE_GUID(MF_MT_AUDIO_SAMPLES_PER_BLOCK,
            0xAAB15AAC,
            0xE13A,
            0x4995,
            0x92,
            0x22,
            0x50,
            0x1E,
            0xA1,
            0x5C,
            0x68,
            0x77);
// One bit for each speaker position, in the order in which the channels are interleaved. Stereo is
// 0x3 (front left and front right) and 5.1 with back speakers is 0x3F. The number of set bits
// should agree with MF_MT_AUDIO_NUM_CHANNELS.
DEFINE_GUID(MF_MT_AUDIO_CHANNEL_MASK,
            0x55FB5765,
            0x644A,
            0x4CAF,
            0x84,
            0x79,
            0x93,
            0x89,
            0x83,
            0xBB,
            0x15,
            0x88);
DEFINE_GUID(MF_MT_AUDIO_PREFER_WAVEFORMATEX,
            0xA901AABA,
            0xE037,
            0x458A,
            0xBD,
            0xF6,
            0x54,
            0x5B,
            0xE2,
            0x07,
            0x40,
            0x42);
// Says how AAC frames are wrapped: 0 is raw frames, 1 is ADTS. Raw frames have no header of their
// own, so the decoder then depends on the configuration in MF_MT_USER_DATA.
DEFINE_GUID(MF_MT_AAC_PAYLOAD_TYPE,
            0xBFBABE79,
            0x7434,
            0x4D1C,
            0x94,
            0xF0,
            0x72,
            0xA3,
            0xB9,
            0xE1,
            0x71,
            0x88);
DEFINE_GUID(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION,
            0x7632F0E6,
            0x9538,
            0x4D61,
            0xAC,
            0xDA,
            0xEA,
            0x29,
            0xC8,
            0xC1,
            0x44,
            0x56);
// Two numbers in one UINT64, width in the high half and height in the low half, written and read
// with MFSetAttributeSize and MFGetAttributeSize. 1920 × 1080 is stored as 0x0000078000000438.
// Swapping the halves gives a valid but transposed size, which no call reports.
DEFINE_GUID(MF_MT_FRAME_SIZE,
            0x1652C33D,
            0xD6B2,
            0x4012,
            0xB8,
            0x34,
            0x72,
            0x03,
            0x08,
            0x49,
            0xA3,
            0x7D);
// A fraction packed like the frame size, with the numerator in the high half. 30000/1001 is stored
// as 0x00007530000003E9, which keeps the exact rate that a float would round. Guard against a zero
// denominator before dividing, as the packing does not prevent it.
DEFINE_GUID(MF_MT_FRAME_RATE,
            0xC459A2E8,
            0x3D2C,
            0x4E44,
            0xB1,
            0x32,
            0xFE,
            0xE5,
            0x15,
            0x6C,
            0x7B,
            0xB0);
// Packed as a fraction like MF_MT_FRAME_RATE, so two limits cannot be compared as plain 64-bit
// numbers: 30/1 has a far smaller numerator than 24000/1001 and would sort below it.
// Cross-multiply the parts instead.
DEFINE_GUID(MF_MT_FRAME_RATE_RANGE_MAX,
            0xE3371D41,
            0xB4CF,
            0x4A05,
            0xBD,
            0x4E,
            0x20,
            0xB8,
            0x8B,
            0xB2,
            0xC4,
            0xD6);
DEFINE_GUID(MF_MT_FRAME_RATE_RANGE_MIN,
            0xD2E7558C,
            0xDC1F,
            0x403F,
            0x9A,
            0x72,
            0xD2,
            0x8B,
            0xB1,
            0xEB,
            0x3B,
            0x5E);
// The shape of one pixel, packed as a fraction; 1:1 is 0x0000000100000001. The display width of a
// frame is its width times this ratio: 720 pixels at 16:15 are shown as 768.
DEFINE_GUID(MF_MT_PIXEL_ASPECT_RATIO,
            0xC6376A1E,
            0x8D0A,
            0x4027,
            0xBE,
            0x45,
            0x6D,
            0x9A,
            0x0A,
            0xD3,
            0x9B,
            0xB6);
DEFINE_GUID(MF_MT_INTERLACE_MODE,
            0xE2724BB8,
            0xE676,
            0x4806,
            0xB4,
            0xB2,
            0xA8,
            0xD6,
            0xEF,
            0xB4,
            0x4C,
            0xCD);
// The distance in bytes between rows, kept in a UINT32 although it is signed. Cast it to a 32-bit
// signed integer after reading: a bottom-up RGB32 image 640 pixels wide has -2560, which comes
// back from GetUINT32 as 0xFFFFF600.
DEFINE_GUID(MF_MT_DEFAULT_STRIDE,
            0x644B4E48,
            0x1E02,
            0x4516,
            0xB0,
            0xEB,
            0xC0,
            0x1C,
            0xA9,
            0xD4,
            0x9A,
            0xC6);
// Bits per second, for video as a rule. Compare with the audio attribute above, which counts bytes
// per second, before adding the two up.
DEFINE_GUID(MF_MT_AVG_BITRATE,
            0x20332624,
            0xFB0D,
            0x4D9E,
            0xBD,
            0x0D,
            0xCB,
            0xF6,
            0x78,
            0x6C,
            0x10,
            0x2E);
DEFINE_GUID(MF_MT_AVG_BIT_ERROR_RATE,
            0x799CABD6,
            0x3508,
            0x4DB4,
            0xA3,
            0xC7,
            0x56,
            0x9C,
            0xD5,
            0x33,
            0xDE,
            0xB1);
DEFINE_GUID(MF_MT_MAX_KEYFRAME_SPACING,
            0xC16EB52B,
            0x73A1,
            0x476F,
            0x8D,
            0x62,
            0x83,
            0x9D,
            0x6A,
            0x02,
            0x06,
            0x52);
// A blob that holds one MFVideoArea, defined near the end of this header. Check that the blob size
// matches the struct before reading it as one.
DEFINE_GUID(MF_MT_GEOMETRIC_APERTURE,
            0x66758743,
            0x7E5F,
            0x400D,
            0x98,
            0x0A,
            0xAA,
            0x85,
            0x96,
            0xC8,
            0x56,
            0x96);
// The part of the frame that is meant to be seen, when the coded frame is larger. A 1080-line
// H.264 video is often coded as 1920 × 1088; this area is then 1920 × 1080 at offset 0, and a
// renderer that ignores it shows eight extra lines.
DEFINE_GUID(MF_MT_MINIMUM_DISPLAY_APERTURE,
            0xD7388766,
            0x18FE,
            0x48C6,
            0xA1,
            0x77,
            0xEE,
            0x89,
            0x48,
            0x67,
            0xC8,
            0xC4);
DEFINE_GUID(MF_MT_VIDEO_NOMINAL_RANGE,
            0xC21B8EE5,
            0xB956,
            0x4071,
            0x8D,
            0xAF,
            0x32,
            0x5E,
            0xDF,
            0x5C,
            0xAB,
            0x11);
// Which coefficients turn YUV into RGB. It goes together with MF_MT_VIDEO_NOMINAL_RANGE, which
// says whether luma spans the full 0 to 255 or 16 to 235; a converter needs both, since either one
// taken wrongly shifts the colours without any error.
DEFINE_GUID(MF_MT_YUV_MATRIX,
            0x3E23D450,
            0x2C75,
            0x4D25,
            0xA0,
            0x0E,
            0xB9,
            0x16,
            0x70,
            0xD1,
            0x23,
            0x27);
// A blob with the stream's header data. For H.264 this is where the parameter sets go, so the
// key's name is narrower than its use.
DEFINE_GUID(MF_MT_MPEG_SEQUENCE_HEADER,
            0x3C036DE7,
            0x3AD0,
            0x4C9E,
            0x92,
            0x16,
            0xEE,
            0x6D,
            0x6A,
            0xC2,
            0x1C,
            0xB3);
// Despite the name, the same key and the level key after it also carry the profile and level of
// H.264 video, with the numbers of that standard. Interpret the value only after looking at the
// subtype.
DEFINE_GUID(MF_MT_MPEG2_PROFILE,
            0xAD76A80B,
            0x2D5C,
            0x4E0B,
            0xB3,
            0x75,
            0x64,
            0xE5,
            0x20,
            0x13,
            0x70,
            0x36);
DEFINE_GUID(MF_MT_MPEG2_LEVEL,
            0x96F66574,
            0x11C5,
            0x4015,
            0x86,
            0x66,
            0xBF,
            0xF5,
            0x16,
            0x43,
            0x6D,
            0xA7);

// Presentation and stream descriptor attributes.
DEFINE_GUID(MF_PD_DURATION,
            0x6C990D33,
            0xBB8E,
            0x477A,
            0x85,
            0x98,
            0x0D,
            0x5D,
            0x96,
            0xFC,
            0xD8,
            0x8A);
// In bytes and stored as UINT64, unlike MF_PD_DURATION, which has the same type but counts
// 100-nanosecond units. The two keys differ only in the last digit of the first field.
DEFINE_GUID(MF_PD_TOTAL_FILE_SIZE,
            0x6C990D34,
            0xBB8E,
            0x477A,
            0x85,
            0x98,
            0x0D,
            0x5D,
            0x96,
            0xFC,
            0xD8,
            0x8A);
DEFINE_GUID(MF_PD_MIME_TYPE,
            0x6C990D37,
            0xBB8E,
            0x477A,
            0x85,
            0x98,
            0x0D,
            0x5D,
            0x96,
            0xFC,
            0xD8,
            0x8A);
// A string item, so it is read with GetStringLength and GetString or with GetAllocatedString. It
// is optional, and a missing one gives MF_E_ATTRIBUTENOTFOUND, which should leave the stream
// usable.
DEFINE_GUID(MF_SD_LANGUAGE,
            0x00AF2180,
            0xBDC2,
            0x423C,
            0xAB,
            0xCA,
            0xF5,
            0x03,
            0x59,
            0x3B,
            0xC1,
            0x21);
DEFINE_GUID(MF_SD_STREAM_NAME,
            0x4F1B099D,
            0xD314,
            0x41E5,
            0xA7,
            0x81,
            0x7F,
            0xEF,
            0xAA,
            0x4C,
            0x50,
            0x1F);

// Topology node attributes.
DEFINE_GUID(MF_TOPONODE_MEDIASTART,
            0x835C58EA,
            0xE075,
            0x4BC7,
            0xBC,
            0xBA,
            0x4D,
            0xE0,
            0x00,
            0xDF,
            0x9A,
            0xE6);
// With MF_TOPONODE_MEDIASTART it limits the part of the source to play, in 100-nanosecond units
// stored as UINT64: from 2 s to 5 s is 20,000,000 and 50,000,000. A stop before the start fits
// MF_E_TOPO_INVALID_TIME_ATTRIBUTES.
DEFINE_GUID(MF_TOPONODE_MEDIASTOP,
            0x835C58EB,
            0xE075,
            0x4BC7,
            0xBC,
            0xBA,
            0x4D,
            0xE0,
            0x00,
            0xDF,
            0x9A,
            0xE6);
// An interface pointer, stored with SetUnknown. A source stream node needs three of them: the
// source, its presentation descriptor and the stream descriptor. Each has its own error above,
// MF_E_TOPO_MISSING_SOURCE and the two that follow it, so the code tells which one was left out.
DEFINE_GUID(MF_TOPONODE_SOURCE,
            0x835C58EC,
            0xE075,
            0x4BC7,
            0xBC,
            0xBA,
            0x4D,
            0xE0,
            0x00,
            0xDF,
            0x9A,
            0xE6);
DEFINE_GUID(MF_TOPONODE_PRESENTATION_DESCRIPTOR,
            0x835C58ED,
            0xE075,
            0x4BC7,
            0xBC,
            0xBA,
            0x4D,
            0xE0,
            0x00,
            0xDF,
            0x9A,
            0xE6);
DEFINE_GUID(MF_TOPONODE_STREAM_DESCRIPTOR,
            0x835C58EE,
            0xE075,
            0x4BC7,
            0xBC,
            0xBA,
            0x4D,
            0xE0,
            0x00,
            0xDF,
            0x9A,
            0xE6);
// A UINT32 for output nodes: the identifier of the stream sink to use, which is not an index. The
// keys MF_TOPONODE_STREAMID and MF_TOPONODE_NOSHUTDOWN_ON_REMOVE differ by one in the first field.
DEFINE_GUID(MF_TOPONODE_STREAMID,
            0x14932F9B,
            0x9087,
            0x4BB4,
            0x84,
            0x12,
            0x51,
            0x67,
            0x14,
            0x5C,
            0xBE,
            0x04);
// A BOOL stored as UINT32 that decides who shuts the node's object down when the topology goes
// away. When it is true the object outlives the topology, and whoever set the flag has to do the
// shutdown.
DEFINE_GUID(MF_TOPONODE_NOSHUTDOWN_ON_REMOVE,
            0x14932F9C,
            0x9087,
            0x4BB4,
            0x84,
            0x12,
            0x51,
            0x67,
            0x14,
            0x5C,
            0xBE,
            0x04);

// Event attributes.
DEFINE_GUID(MF_EVENT_START_PRESENTATION_TIME,
            0x5AD914D0,
            0x9B45,
            0x4A8D,
            0xA2,
            0xC0,
            0x81,
            0xD1,
            0xE5,
            0x0B,
            0xFB,
            0x07);
// This key, the start time before it and the output time after it travel together on
// MESessionNotifyPresentationTime. They relate the clock of the session to the time stamps of the
// source, which drift apart when topologies are played one after another.
DEFINE_GUID(MF_EVENT_PRESENTATION_TIME_OFFSET,
            0x5AD914D1,
            0x9B45,
            0x4A8D,
            0xA2,
            0xC0,
            0x81,
            0xD1,
            0xE5,
            0x0B,
            0xFB,
            0x07);
DEFINE_GUID(MF_EVENT_START_PRESENTATION_TIME_AT_OUTPUT,
            0x5AD914D2,
            0x9B45,
            0x4A8D,
            0xA2,
            0xC0,
            0x81,
            0xD1,
            0xE5,
            0x0B,
            0xFB,
            0x07);
// Holds one MF_TOPOSTATUS value as UINT32. Read it with GetUINT32 from the event, since the event
// object derives from IMFAttributes.
DEFINE_GUID(MF_EVENT_TOPOLOGY_STATUS,
            0x30C5018D,
            0x9A53,
            0x454B,
            0xAD,
            0x9E,
            0x6D,
            0x5F,
            0x8F,
            0xA7,
            0xC4,
            0x3B);
DEFINE_GUID(MF_EVENT_SOURCE_ACTUAL_START,
            0xA8CC55A9,
            0x6B31,
            0x419F,
            0x84,
            0x5D,
            0xFF,
            0xB3,
            0x51,
            0xA2,
            0x43,
            0x4B);
// The new set of MFSESSIONCAP bits, sent with MESessionCapabilitiesChanged.
DEFINE_GUID(MF_EVENT_SESSIONCAPS,
            0x7E5EBCD0,
            0x11B8,
            0x4ABE,
            0xAF,
            0xAD,
            0x10,
            0xF6,
            0x59,
            0x9A,
            0x7F,
            0x42);
// The bits that changed, to be read with the set above. With caps 0x5 and delta 0x2, seeking is in
// the delta but not in the caps, so it has just been lost; with caps 0x7 and the same delta it has
// just been gained.
DEFINE_GUID(MF_EVENT_SESSIONCAPS_DELTA,
            0x7E5EBCD1,
            0x11B8,
            0x4ABE,
            0xAF,
            0xAD,
            0x10,
            0xF6,
            0x59,
            0x9A,
            0x7F,
            0x42);

// Sample attributes.
DEFINE_GUID(MFSampleExtension_CleanPoint,
            0x9CDF01D8,
            0xA0F0,
            0x43BA,
            0xB0,
            0x77,
            0xEA,
            0xA0,
            0x6C,
            0xBD,
            0x72,
            0x8A);
// A BOOL as UINT32, true on the first sample after a gap. Its neighbour CleanPoint marks a sample
// where decoding can begin. Both are often absent, so read them with MFGetAttributeUINT32 and a
// default of 0.
DEFINE_GUID(MFSampleExtension_Discontinuity,
            0x9CDF01D9,
            0xA0F0,
            0x43BA,
            0xB0,
            0x77,
            0xEA,
            0xA0,
            0x6C,
            0xBD,
            0x72,
            0x8A);

// Byte stream attributes.
DEFINE_GUID(MF_BYTESTREAM_ORIGIN_NAME,
            0xFC358288,
            0x3CB6,
            0x460C,
            0xA4,
            0x24,
            0xB6,
            0x68,
            0x12,
            0x60,
            0x37,
            0x5A);
// The MIME type of the stream as a string. A source resolver can use it to choose a handler when
// the URL has no helpful extension.
DEFINE_GUID(MF_BYTESTREAM_CONTENT_TYPE,
            0xFC358289,
            0x3CB6,
            0x460C,
            0xA4,
            0x24,
            0xB6,
            0x68,
            0x12,
            0x60,
            0x37,
            0x5A);

// Services for IMFGetService / MFGetService.
DEFINE_GUID(MF_RATE_CONTROL_SERVICE,
            0x866FA297,
            0xB802,
            0x4BF8,
            0x9D,
            0xC9,
            0x5E,
            0x3B,
            0x6A,
            0x9F,
            0x53,
            0xC9);
// Selects volume control by channel and pairs with IID_IMFAudioStreamVolume, while the policy
// service below pairs with IID_IMFSimpleAudioVolume, one volume and a mute switch. Asking for one
// service with the other's interface is a mismatch.
DEFINE_GUID(MR_STREAM_VOLUME_SERVICE,
            0xF8B5FA2F,
            0x32EF,
            0x46F5,
            0xB1,
            0x72,
            0x13,
            0x21,
            0x21,
            0x2F,
            0xB2,
            0xC4);
DEFINE_GUID(MR_POLICY_VOLUME_SERVICE,
            0x1ABAA2AC,
            0x9D3B,
            0x47C6,
            0xAB,
            0x48,
            0xC5,
            0x95,
            0x06,
            0xDE,
            0x78,
            0x4D);

// ---------------------------------------------------------------------------
// Interface identifiers
// ---------------------------------------------------------------------------

DEFINE_GUID(IID_IMFAttributes,
            0x2CD2D921,
            0xC447,
            0x44A7,
            0xA1,
            0x3C,
            0x4A,
            0xDA,
            0xBF,
            0xC2,
            0x47,
            0xE3);
// The media type interface extends IMFAttributes, yet it has an identifier of its own.
// QueryInterface implementations have to answer for both identifiers and for IUnknown.
DEFINE_GUID(IID_IMFMediaType,
            0x44AE0FA8,
            0xEA31,
            0x4109,
            0x8D,
            0x2E,
            0x4C,
            0xAE,
            0x49,
            0x97,
            0xC5,
            0x55);
DEFINE_GUID(IID_IMFSample,
            0xC40A00F2,
            0xB93A,
            0x4D80,
            0xAE,
            0x8C,
            0x5A,
            0x1C,
            0x63,
            0x4F,
            0x58,
            0xE4);
DEFINE_GUID(IID_IMFMediaBuffer,
            0x045FA593,
            0x8799,
            0x42B8,
            0xBC,
            0x8D,
            0x89,
            0x68,
            0xC6,
            0x45,
            0x35,
            0x07);
DEFINE_GUID(IID_IMF2DBuffer,
            0x7DC9D5F9,
            0x9ED9,
            0x44EC,
            0x9B,
            0xBF,
            0x06,
            0x00,
            0xBB,
            0x58,
            0x9F,
            0xBB);
DEFINE_GUID(IID_IMFMediaEvent,
            0xDF598932,
            0xF10C,
            0x4E39,
            0xBB,
            0xA2,
            0xC3,
            0x08,
            0xF1,
            0x01,
            0xDA,
            0xA3);
DEFINE_GUID(IID_IMFMediaEventGenerator,
            0x2CD0BD52,
            0xBCD5,
            0x4B89,
            0xB6,
            0x2C,
            0xEA,
            0xDC,
            0x0C,
            0x03,
            0x1E,
            0x7D);
// Distinct from the event generator above although the two share method names. A queue is the
// helper object inside a component, not something its clients ask the component for.
DEFINE_GUID(IID_IMFMediaEventQueue,
            0x36F846FC,
            0x2256,
            0x48B6,
            0xB5,
            0x8E,
            0xE2,
            0xB6,
            0x38,
            0x31,
            0x65,
            0x81);
DEFINE_GUID(IID_IMFAsyncResult,
            0xAC6B7889,
            0x0740,
            0x4D51,
            0x86,
            0x19,
            0x90,
            0x59,
            0x94,
            0xA5,
            0x5C,
            0xC6);
DEFINE_GUID(IID_IMFAsyncCallback,
            0xA27003CF,
            0x2354,
            0x4F2A,
            0x8D,
            0x6A,
            0xAB,
            0x7C,
            0xFF,
            0x15,
            0x43,
            0x7E);
DEFINE_GUID(IID_IMFClock,
            0x2EB1E945,
            0x18B8,
            0x4139,
            0x9B,
            0x1A,
            0xD5,
            0xD5,
            0x84,
            0x81,
            0x85,
            0x30);
DEFINE_GUID(IID_IMFPresentationTimeSource,
            0x7FF12CCE,
            0xF76F,
            0x41C2,
            0x86,
            0x3B,
            0x16,
            0x66,
            0xC8,
            0xE5,
            0xE1,
            0x39);
DEFINE_GUID(IID_IMFPresentationClock,
            0x868CE85C,
            0x8EA9,
            0x4F55,
            0xAB,
            0x82,
            0xB0,
            0x09,
            0xA9,
            0x10,
            0xA8,
            0x05);
DEFINE_GUID(IID_IMFClockStateSink,
            0xF6696E82,
            0x74F7,
            0x4F3D,
            0xA1,
            0x78,
            0x8A,
            0x5E,
            0x09,
            0xC3,
            0x65,
            0x9F);
DEFINE_GUID(IID_IMFRateControl,
            0x88DDCD21,
            0x03C3,
            0x4275,
            0x91,
            0xED,
            0x55,
            0xEE,
            0x39,
            0x29,
            0x32,
            0x8F);
DEFINE_GUID(IID_IMFMediaSinkPreroll,
            0x5DFD4B2A,
            0x7674,
            0x4110,
            0xA4,
            0xE6,
            0x8A,
            0x68,
            0xFD,
            0x5F,
            0x36,
            0x88);
DEFINE_GUID(IID_IMFRateSupport,
            0x0A9CCDBC,
            0xD797,
            0x4563,
            0x96,
            0x67,
            0x94,
            0xEC,
            0x5D,
            0x79,
            0x29,
            0x2D);
DEFINE_GUID(IID_IMFGetService,
            0xFA993888,
            0x4383,
            0x415A,
            0xA9,
            0x30,
            0xDD,
            0x47,
            0x2A,
            0x8C,
            0xF6,
            0xF7);
DEFINE_GUID(IID_IMFCollection,
            0x5BC8A76B,
            0x869A,
            0x46A3,
            0x9B,
            0x03,
            0xFA,
            0x21,
            0x8A,
            0x66,
            0xAE,
            0xBE);
DEFINE_GUID(IID_IMFPresentationDescriptor,
            0x03CB2711,
            0x24D7,
            0x4DB6,
            0xA1,
            0x7F,
            0xF3,
            0xA7,
            0xA4,
            0x79,
            0xA5,
            0x36);
DEFINE_GUID(IID_IMFStreamDescriptor,
            0x56C03D9C,
            0x9DBB,
            0x45F5,
            0xAB,
            0x4B,
            0xD8,
            0x0F,
            0x47,
            0xC0,
            0x59,
            0x38);
DEFINE_GUID(IID_IMFMediaTypeHandler,
            0xE93DCF6C,
            0x4B07,
            0x4E1E,
            0x81,
            0x23,
            0xAA,
            0x16,
            0xED,
            0x6E,
            0xAD,
            0xF5);
DEFINE_GUID(IID_IMFByteStream,
            0xAD4C1B00,
            0x4BF7,
            0x422F,
            0x91,
            0x75,
            0x75,
            0x66,
            0x93,
            0xD9,
            0x13,
            0x0D);
DEFINE_GUID(IID_IMFMediaSource,
            0x279A808D,
            0xAEC7,
            0x40C8,
            0x9C,
            0x6B,
            0xA6,
            0xB4,
            0x92,
            0xC7,
            0x8A,
            0x66);
DEFINE_GUID(IID_IMFMediaStream,
            0xD182108F,
            0x4EC6,
            0x443F,
            0xAA,
            0x42,
            0xA7,
            0x11,
            0x06,
            0xEC,
            0x82,
            0x5F);
DEFINE_GUID(IID_IMFMediaSink,
            0x6EF2A660,
            0x47C0,
            0x4666,
            0xB1,
            0x3D,
            0xCB,
            0xB7,
            0x17,
            0xF2,
            0xFA,
            0x2C);
DEFINE_GUID(IID_IMFStreamSink,
            0x0A97B3CF,
            0x8E7C,
            0x4A3D,
            0x8F,
            0x8C,
            0x0C,
            0x84,
            0x3D,
            0xC2,
            0x47,
            0xFB);
DEFINE_GUID(IID_IMFMediaSession,
            0x90377834,
            0x21D0,
            0x4DEE,
            0x82,
            0x14,
            0xBA,
            0x2E,
            0x3E,
            0x6C,
            0x11,
            0x27);
DEFINE_GUID(IID_IMFSourceResolver,
            0xFBE5A32D,
            0xA497,
            0x4B61,
            0xBB,
            0x85,
            0x97,
            0xB1,
            0xA8,
            0x48,
            0xA6,
            0xE3);
DEFINE_GUID(IID_IMFTopology,
            0x83CF873A,
            0xF6DA,
            0x4BC8,
            0x82,
            0x3F,
            0xBA,
            0xCF,
            0xD5,
            0x5D,
            0xC4,
            0x33);
// Differs from IID_IMFTopology only in the last byte, 0x30 against 0x33. A slip here would compile
// and then hand out one interface under the other's identifier.
DEFINE_GUID(IID_IMFTopologyNode,
            0x83CF873A,
            0xF6DA,
            0x4BC8,
            0x82,
            0x3F,
            0xBA,
            0xCF,
            0xD5,
            0x5D,
            0xC4,
            0x30);
DEFINE_GUID(IID_IMFAudioStreamVolume,
            0x76B1BBDB,
            0x4EC8,
            0x4F36,
            0xB1,
            0x06,
            0x70,
            0xA9,
            0x31,
            0x6D,
            0xF5,
            0x93);
DEFINE_GUID(IID_IMFSimpleAudioVolume,
            0x089EDF13,
            0xCF71,
            0x4338,
            0x8D,
            0x13,
            0x9E,
            0x56,
            0x9D,
            0xBD,
            0xC3,
            0x19);
DEFINE_GUID(IID_IPropertyStore,
            0x886D8EEB,
            0x8CF2,
            0x4446,
            0x8D,
            0x02,
            0xCD,
            0xBA,
            0x1D,
            0xBD,
            0xCF,
            0x99);

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------

struct IMFAsyncResult;
// Declared ahead because the interfaces refer to each other in a circle: a callback takes a
// result, and a result is created for a callback. Pointers need only the declaration.
struct IMFMediaEvent;
struct IMFMediaType;
struct IMFMediaBuffer;
struct IMFStreamDescriptor;
struct IMFMediaTypeHandler;
struct IMFPresentationDescriptor;
struct IMFPresentationTimeSource;
struct IMFClockStateSink;
struct IMFStreamSink;
struct IMFPresentationClock;
struct IMFTopologyNode;
struct IMFCollection;
struct IMFByteStream;
struct IMFMediaSource;

// A property is named by both fields, a group and a number within it. Two keys with the same pid
// under different fmtid are different properties, so compare both.
typedef struct _tagpropertykey {
  GUID fmtid;
  DWORD pid;
} PROPERTYKEY;
#define REFPROPERTYKEY const PROPERTYKEY&

NPM_INTERFACE_ID(IPropertyStore, IID_IPropertyStore);
// The resolver methods take one of these for settings. SetValue changes become lasting with
// Commit, so a store that is written needs that last call.
struct IPropertyStore : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* cProps) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD iProp, PROPERTYKEY* pkey) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key,
                                             PROPVARIANT* pv) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key,
                                             REFPROPVARIANT propvar) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;

 protected:
  ~IPropertyStore() = default;
};

NPM_INTERFACE_ID(IMFAttributes, IID_IMFAttributes);
// A set of typed values under GUID keys, and the base of media types, samples, events,
// descriptors, topologies and their nodes. Its methods take the 30 vtable slots after the three of
// IUnknown, that is slots 3 to 32. Code on the other side of the interface calls by slot number,
// so inserting, removing or reordering a method shifts each later one, also in the derived
// interfaces.
struct IMFAttributes : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey,
                                            PROPVARIANT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID guidKey,
                                                MF_ATTRIBUTE_TYPE* pType) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID guidKey,
                                                REFPROPVARIANT Value,
                                                BOOL* pbResult) = 0;
  // The caller is ours and pTheirs the other side, so swapping the two objects also swaps the
  // meaning of OUR_ITEMS and THEIR_ITEMS.
  virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* pTheirs,
                                            MF_ATTRIBUTES_MATCH_TYPE MatchType,
                                            BOOL* pbResult) = 0;
  // The typed getters do not convert. Asking for a UINT32 under a key that holds a UINT64 fails
  // with MF_E_INVALIDTYPE, and a key that is absent fails with MF_E_ATTRIBUTENOTFOUND.
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey,
                                              UINT32* punValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey,
                                              UINT64* punValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey,
                                              double* pfValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey,
                                            GUID* pguidValue) = 0;
  // The length leaves out the terminating zero while the buffer passed to GetString must have room
  // for it. For "abc" this gives 3, so the buffer needs 4 characters.
  virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID guidKey,
                                                    UINT32* pcchLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID guidKey,
                                              LPWSTR pwszValue,
                                              UINT32 cchBufSize,
                                              UINT32* pcchLength) = 0;
  // Allocates the string for the caller, who frees it with CoTaskMemFree. The same holds for
  // GetAllocatedBlob below. This avoids the two-step length and copy, between which another thread
  // could change the item.
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID guidKey,
                                                       LPWSTR* ppwszValue,
                                                       UINT32* pcchLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID guidKey,
                                                UINT32* pcbBlobSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID guidKey,
                                            UINT8* pBuf,
                                            UINT32 cbBufSize,
                                            UINT32* pcbBlobSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID guidKey,
                                                     UINT8** ppBuf,
                                                     UINT32* pcbSize) = 0;
  // Queries the stored object for riid, so the result is a new reference for the caller to
  // release, and the call can fail even though the key is present.
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey,
                                               REFIID riid,
                                               LPVOID* ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey,
                                            REFPROPVARIANT Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey,
                                              UINT32 unValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey,
                                              UINT64 unValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey,
                                              double fValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey,
                                            REFGUID guidValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID guidKey,
                                              LPCWSTR wszValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID guidKey,
                                            const UINT8* pBuf,
                                            UINT32 cbBufSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey,
                                               IUnknown* pUnknown) = 0;
  // Keeps other threads out across several calls, for example between GetCount and a loop over
  // GetItemByIndex. Each LockStore needs its UnlockStore on each path out, or the other threads
  // stay blocked.
  virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) = 0;
  // Indexes are positions at this moment and not stable names: a deleted item can move the rest.
  // Hold the store lock while looping.
  virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 unIndex,
                                                   GUID* pguidKey,
                                                   PROPVARIANT* pValue) = 0;
  // The destination is replaced, not merged: items it held before are gone afterwards.
  virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* pDest) = 0;

 protected:
  // Protected and not virtual, as on the other interfaces here. Code that holds an interface
  // pointer cannot delete it and has to call Release, and no destructor entry is added to the
  // vtable, which would shift the slots.
  ~IMFAttributes() = default;
};

NPM_INTERFACE_ID(IMFMediaType, IID_IMFMediaType);
// Its own methods begin at slot 33, behind the IMFAttributes ones. The format is made of
// attributes, so GetMajorType is a shortcut for reading MF_MT_MAJOR_TYPE.
struct IMFMediaType : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) = 0;
  // Returns S_FALSE when the types differ in some aspect, which SUCCEEDED accepts. Look at the
  // flags, or compare with S_OK for full equality.
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* pIMediaType,
                                            DWORD* pdwFlags) = 0;
  // Produces the type in another API's form, for instance an AM_MEDIA_TYPE. The block belongs to
  // the media type's allocator, so give it back through FreeRepresentation with the same GUID.
  virtual HRESULT STDMETHODCALLTYPE
  GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) = 0;

 protected:
  ~IMFMediaType() = default;
};

NPM_INTERFACE_ID(IMFMediaBuffer, IID_IMFMediaBuffer);
// One block of memory with two lengths, the capacity and the part that holds valid data. The
// second does not follow what is written.
struct IMFMediaBuffer : public IUnknown {
  // The pointer is valid until Unlock, and each Lock needs one. A writer fills at most the maximum
  // length, then calls SetCurrentLength; without that call a reader sees the old length, which is
  // 0 on a new buffer, and takes the data for empty.
  virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer,
                                         DWORD* pcbMaxLength,
                                         DWORD* pcbCurrentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetCurrentLength(DWORD* pcbCurrentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) = 0;

 protected:
  ~IMFMediaBuffer() = default;
};

NPM_INTERFACE_ID(IMF2DBuffer, IID_IMF2DBuffer);
// Access to an image by rows, offered by some buffers beside IMFMediaBuffer and found with
// QueryInterface. It avoids the copy that the one-dimensional Lock may need when the rows are
// padded.
struct IMF2DBuffer : public IUnknown {
  // The pointer is to the top row of the picture, and the pitch is signed. Row n starts at
  // scanline0 + n × pitch, so a bottom-up image has a negative pitch and its top row last in
  // memory. Code that walks the memory from this pointer upwards would then run past the end.
  virtual HRESULT STDMETHODCALLTYPE Lock2D(BYTE** ppbScanline0,
                                           LONG* plPitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock2D() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** pbScanline0,
                                                         LONG* plPitch) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  IsContiguousFormat(BOOL* pfIsContiguous) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* pcbLength) = 0;
  // Contiguous here means without padding between the rows, so the destination has to hold the
  // size that GetContiguousLength gives, not height times pitch.
  virtual HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* pbDestBuffer,
                                                     DWORD cbDestBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* pbSrcBuffer,
                                                       DWORD cbSrcBuffer) = 0;

 protected:
  ~IMF2DBuffer() = default;
};

NPM_INTERFACE_ID(IMFSample, IID_IMFSample);
// A time, a duration, attributes and a list of buffers; one video frame or a run of audio. The
// list may hold more than one buffer, so reading only the buffer at index 0 can lose data.
struct IMFSample : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* pdwSampleFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD dwSampleFlags) = 0;
  // Fails with MF_E_NO_SAMPLE_TIMESTAMP when no time was set, so 0 is a real time and not a sign
  // for a missing one. Times are in 100-nanosecond units; at 25 frames per second frame 3 has the
  // time 1,200,000.
  virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetSampleDuration(LONGLONG* phnsSampleDuration) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  SetSampleDuration(LONGLONG hnsSampleDuration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) = 0;
  // Joins the buffers into one, copying when there are several, and the joined buffer takes their
  // place in the sample. The simplest way to read a sample whole, at the price of that copy.
  virtual HRESULT STDMETHODCALLTYPE
  ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD dwIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* pBuffer) = 0;

 protected:
  ~IMFSample() = default;
};

NPM_INTERFACE_ID(IMFAsyncCallback, IID_IMFAsyncCallback);
// The receiving end of an asynchronous call. Invoke runs on a work queue thread, so it has to
// guard shared state, and it calls the matching End method to collect the outcome.
struct IMFAsyncCallback : public IUnknown {
  // Optional for the callback: E_NOTIMPL stands for default behaviour, so a caller must accept
  // that failure and use the standard queue.
  virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags,
                                                  DWORD* pdwQueue) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) = 0;

 protected:
  ~IMFAsyncCallback() = default;
};

NPM_INTERFACE_ID(IMFAsyncResult, IID_IMFAsyncResult);
// Carries one operation from its Begin call to its End call, with the caller's state object and
// the operation's status.
struct IMFAsyncResult : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) = 0;
  // Returns the status of the operation as its own result. A failure here means that the operation
  // failed, not that the question did.
  virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) = 0;
  // The one getter that adds no reference: the pointer is borrowed, lives as long as the result
  // does, and must not be released.
  virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;

 protected:
  ~IMFAsyncResult() = default;
};

NPM_INTERFACE_ID(IMFMediaEvent, IID_IMFMediaEvent);
// An event is also an attribute store, which is where details such as the topology status or the
// session capabilities are found.
struct IMFMediaEvent : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* pmet) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetExtendedType(GUID* pguidExtendedType) = 0;
  // Two results are in play: the return value says whether the query worked, and phrStatus says
  // how the announced operation went. Test both.
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* phrStatus) = 0;
  // Fills a PROPVARIANT that the caller clears with PropVariantClear, as it may hold a reference
  // or an allocation.
  virtual HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* pvValue) = 0;

 protected:
  ~IMFMediaEvent() = default;
};

NPM_INTERFACE_ID(IMFMediaEventGenerator, IID_IMFMediaEventGenerator);
// The base of sessions, sources, streams and stream sinks. Its four methods fill slots 3 to 6, so
// the methods of those interfaces begin at slot 7.
struct IMFMediaEventGenerator : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags,
                                             IMFMediaEvent** ppEvent) = 0;
  // One request brings one event. The callback calls EndGetEvent and then BeginGetEvent again for
  // the next; leaving that out ends the flow of events without an error.
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                                  IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult,
                                                IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met,
                                               REFGUID guidExtendedType,
                                               HRESULT hrStatus,
                                               const PROPVARIANT* pvValue) = 0;

 protected:
  ~IMFMediaEventGenerator() = default;
};

NPM_INTERFACE_ID(IMFMediaEventQueue, IID_IMFMediaEventQueue);
// Does the storing and waiting for a component that is an event generator: the component forwards
// its generator methods here. Unlike the generator it can queue a ready-made event, and it has a
// shutdown.
struct IMFMediaEventQueue : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags,
                                             IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                                  IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult,
                                                IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* pEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  QueueEventParamVar(MediaEventType met,
                     REFGUID guidExtendedType,
                     HRESULT hrStatus,
                     const PROPVARIANT* pvValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType met,
                                                       REFGUID guidExtendedType,
                                                       HRESULT hrStatus,
                                                       IUnknown* pUnk) = 0;
  // Releases pending events and callbacks and makes later calls fail with MF_E_SHUTDOWN. Needed to
  // break reference cycles, as a waiting callback often holds a reference to the component that
  // owns the queue.
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

 protected:
  ~IMFMediaEventQueue() = default;
};

NPM_INTERFACE_ID(IMFClock, IID_IMFClock);
// Read-only view of a clock; the methods that start and stop it are on IMFPresentationClock. Its
// five methods fill slots 3 to 7.
struct IMFClock : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  GetClockCharacteristics(DWORD* pdwCharacteristics) = 0;
  // Gives the clock's time and the system time of the same moment. Two separate calls would lie
  // apart by an unknown delay, which would go into each computed offset.
  virtual HRESULT STDMETHODCALLTYPE
  GetCorrelatedTime(DWORD dwReserved,
                    LONGLONG* pllClockTime,
                    MFTIME* phnsSystemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetContinuityKey(DWORD* pdwContinuityKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwReserved,
                                             MFCLOCK_STATE* peClockState) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetProperties(MFCLOCK_PROPERTIES* pClockProperties) = 0;

 protected:
  ~IMFClock() = default;
};

NPM_INTERFACE_ID(IMFPresentationTimeSource, IID_IMFPresentationTimeSource);
struct IMFPresentationTimeSource : public IMFClock {
  virtual HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock** ppClock) = 0;

 protected:
  ~IMFPresentationTimeSource() = default;
};

NPM_INTERFACE_ID(IMFClockStateSink, IID_IMFClockStateSink);
// Told of each change of the presentation clock's state. The system time passed along is when the
// change took place, which is earlier than the call arrives, so a sink should compute from that
// argument and not from the present time.
struct IMFClockStateSink : public IUnknown {
  // The offset can be PRESENTATION_CURRENT_POSITION, which means to go on from the present
  // position. Test for it before using the number as a time.
  virtual HRESULT STDMETHODCALLTYPE
  OnClockStart(MFTIME hnsSystemTime, LONGLONG llClockStartOffset) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME hnsSystemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME hnsSystemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME hnsSystemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME hnsSystemTime,
                                                   float flRate) = 0;

 protected:
  ~IMFClockStateSink() = default;
};

NPM_INTERFACE_ID(IMFMediaSinkPreroll, IID_IMFMediaSinkPreroll);
struct IMFMediaSinkPreroll : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  NotifyPreroll(MFTIME hnsUpcomingStartTime) = 0;

 protected:
  ~IMFMediaSinkPreroll() = default;
};

NPM_INTERFACE_ID(IMFPresentationClock, IID_IMFPresentationClock);
// Takes its time from the source set with SetTimeSource and passes its changes of state to the
// registered sinks. Without a time source the clock cannot run, which is what
// MF_E_CLOCK_NO_TIME_SOURCE reports.
struct IMFPresentationClock : public IMFClock {
  virtual HRESULT STDMETHODCALLTYPE
  SetTimeSource(IMFPresentationTimeSource* pTimeSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetTimeSource(IMFPresentationTimeSource** ppTimeSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(MFTIME* phnsClockTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  AddClockStateSink(IMFClockStateSink* pStateSink) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  RemoveClockStateSink(IMFClockStateSink* pStateSink) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start(LONGLONG llClockStartOffset) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;

 protected:
  ~IMFPresentationClock() = default;
};

NPM_INTERFACE_ID(IMFRateControl, IID_IMFRateControl);
struct IMFRateControl : public IUnknown {
  // 1.0 is normal speed and negative values play in reverse. Thinning, which skips to key frames,
  // is a separate choice, so a rate that is refused without it may be accepted with it. Ask
  // IMFRateSupport first.
  virtual HRESULT STDMETHODCALLTYPE SetRate(BOOL fThin, float flRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(BOOL* pfThin, float* pflRate) = 0;

 protected:
  ~IMFRateControl() = default;
};

NPM_INTERFACE_ID(IMFRateSupport, IID_IMFRateSupport);
struct IMFRateSupport : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSlowestRate(MFRATE_DIRECTION eDirection,
                                                   BOOL fThin,
                                                   float* pflRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFastestRate(MFRATE_DIRECTION eDirection,
                                                   BOOL fThin,
                                                   float* pflRate) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  IsRateSupported(BOOL fThin, float flRate, float* pflNearestSupportedRate) = 0;

 protected:
  ~IMFRateSupport() = default;
};

NPM_INTERFACE_ID(IMFGetService, IID_IMFGetService);
// Finds helpers that are not part of the object itself. Unlike QueryInterface the answer may be
// another object with its own identity, so comparing IUnknown pointers between the two proves
// nothing.
struct IMFGetService : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetService(REFGUID guidService,
                                               REFIID riid,
                                               LPVOID* ppvObject) = 0;

 protected:
  ~IMFGetService() = default;
};

NPM_INTERFACE_ID(IMFCollection, IID_IMFCollection);
struct IMFCollection : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* pcElements) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetElement(DWORD dwElementIndex,
                                               IUnknown** ppUnkElement) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddElement(IUnknown* pUnkElement) = 0;
  // Hands the element's reference to the caller, who has to release it. The elements behind it
  // move down by one, so a loop that removes while counting up skips every second element; count
  // down instead.
  virtual HRESULT STDMETHODCALLTYPE RemoveElement(DWORD dwElementIndex,
                                                  IUnknown** ppUnkElement) = 0;
  virtual HRESULT STDMETHODCALLTYPE InsertElementAt(DWORD dwIndex,
                                                    IUnknown* pUnknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllElements() = 0;

 protected:
  ~IMFCollection() = default;
};

NPM_INTERFACE_ID(IMFMediaTypeHandler, IID_IMFMediaTypeHandler);
struct IMFMediaTypeHandler : public IUnknown {
  // The second parameter can return a near match when the proposed type is refused. It is a new
  // reference on return, so release it when it is not null.
  virtual HRESULT STDMETHODCALLTYPE
  IsMediaTypeSupported(IMFMediaType* pMediaType,
                       IMFMediaType** ppMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  SetCurrentMediaType(IMFMediaType* pMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetCurrentMediaType(IMFMediaType** ppMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;

 protected:
  ~IMFMediaTypeHandler() = default;
};

NPM_INTERFACE_ID(IMFStreamDescriptor, IID_IMFStreamDescriptor);
struct IMFStreamDescriptor : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE
  GetStreamIdentifier(DWORD* pdwStreamIdentifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetMediaTypeHandler(IMFMediaTypeHandler** ppMediaTypeHandler) = 0;

 protected:
  ~IMFStreamDescriptor() = default;
};

NPM_INTERFACE_ID(IMFPresentationDescriptor, IID_IMFPresentationDescriptor);
struct IMFPresentationDescriptor : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE
  GetStreamDescriptorCount(DWORD* pdwDescriptorCount) = 0;
  // The selected flag belongs to the presentation descriptor and not to the stream descriptor, so
  // the same stream can be selected in one presentation and not in another.
  virtual HRESULT STDMETHODCALLTYPE
  GetStreamDescriptorByIndex(DWORD dwIndex,
                             BOOL* pfSelected,
                             IMFStreamDescriptor** ppDescriptor) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectStream(DWORD dwDescriptorIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeselectStream(DWORD dwDescriptorIndex) = 0;
  // Copies the list of streams and their selection but shares the stream descriptors. Selecting a
  // stream in the copy leaves the first one as it was, while a change to a stream descriptor shows
  // in both.
  virtual HRESULT STDMETHODCALLTYPE
  Clone(IMFPresentationDescriptor** ppPresentationDescriptor) = 0;

 protected:
  ~IMFPresentationDescriptor() = default;
};

NPM_INTERFACE_ID(IMFByteStream, IID_IMFByteStream);
// A file-like object with a single current position that reads and writes move. Two users of the
// same stream disturb each other unless they set the position and read under a common lock.
struct IMFByteStream : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pdwCapabilities) = 0;
  // Fails with MF_E_BYTESTREAM_UNKNOWN_LENGTH for streams of unknown size, such as some network
  // streams, so do not take an untouched output value for a length.
  virtual HRESULT STDMETHODCALLTYPE GetLength(QWORD* pqwLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLength(QWORD qwLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* pqwPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD qwPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* pfEndOfStream) = 0;
  // May deliver fewer bytes than asked for; pcbRead has the true number, and 0 with a success code
  // means the end of the stream. Loop until the wanted amount is there.
  virtual HRESULT STDMETHODCALLTYPE Read(BYTE* pb,
                                         ULONG cb,
                                         ULONG* pcbRead) = 0;
  // The buffer has to stay valid until the callback has run and EndRead was called, so it must not
  // be a local variable of a function that returns earlier.
  virtual HRESULT STDMETHODCALLTYPE BeginRead(BYTE* pb,
                                              ULONG cb,
                                              IMFAsyncCallback* pCallback,
                                              IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* pResult,
                                            ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const BYTE* pb,
                                          ULONG cb,
                                          ULONG* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* pb,
                                               ULONG cb,
                                               IMFAsyncCallback* pCallback,
                                               IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* pResult,
                                             ULONG* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN SeekOrigin,
                                         LONGLONG llSeekOffset,
                                         DWORD dwSeekFlags,
                                         QWORD* pqwCurrentPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;

 protected:
  ~IMFByteStream() = default;
};

NPM_INTERFACE_ID(IMFMediaSource, IID_IMFMediaSource);
// Produces the streams of a presentation. Start, Stop and Pause only begin the change, and its
// completion comes as an event such as MESourceStarted, possibly with a failure status.
struct IMFMediaSource : public IMFMediaEventGenerator {
  virtual HRESULT STDMETHODCALLTYPE
  GetCharacteristics(DWORD* pdwCharacteristics) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(
      IMFPresentationDescriptor** ppPresentationDescriptor) = 0;
  // A start position of type VT_EMPTY goes on from the current position, and one of type VT_I8 is
  // a time in 100-nanosecond units. Only the streams selected in the descriptor deliver data.
  virtual HRESULT STDMETHODCALLTYPE
  Start(IMFPresentationDescriptor* pPresentationDescriptor,
        const GUID* pguidTimeFormat,
        const PROPVARIANT* pvarStartPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // Has to be called by whoever created the source, even when a session used it. The last Release
  // does not replace it, as the source and its streams refer to each other.
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

 protected:
  ~IMFMediaSource() = default;
};

NPM_INTERFACE_ID(IMFMediaStream, IID_IMFMediaStream);
struct IMFMediaStream : public IMFMediaEventGenerator {
  virtual HRESULT STDMETHODCALLTYPE
  GetMediaSource(IMFMediaSource** ppMediaSource) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) = 0;
  // Asks for one sample, which arrives later as an MEMediaSample event. The token, which may be
  // null, comes back attached to that sample, so that a caller can match answers to requests.
  virtual HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* pToken) = 0;

 protected:
  ~IMFMediaStream() = default;
};

NPM_INTERFACE_ID(IMFMediaSink, IID_IMFMediaSink);
// The end point of a presentation, with one stream sink for each stream it takes. Identifiers and
// indexes are different: the first stay with a stream sink, the second depend on its place in the
// list.
struct IMFMediaSink : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  GetCharacteristics(DWORD* pdwCharacteristics) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  AddStreamSink(DWORD dwStreamSinkIdentifier,
                IMFMediaType* pMediaType,
                IMFStreamSink** ppStreamSink) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  RemoveStreamSink(DWORD dwStreamSinkIdentifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetStreamSinkCount(DWORD* pcStreamSinkCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetStreamSinkByIndex(DWORD dwIndex, IMFStreamSink** ppStreamSink) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetStreamSinkById(DWORD dwStreamSinkIdentifier,
                    IMFStreamSink** ppStreamSink) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  SetPresentationClock(IMFPresentationClock* pPresentationClock) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetPresentationClock(IMFPresentationClock** ppPresentationClock) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

 protected:
  ~IMFMediaSink() = default;
};

NPM_INTERFACE_ID(IMFStreamSink, IID_IMFStreamSink);
struct IMFStreamSink : public IMFMediaEventGenerator {
  virtual HRESULT STDMETHODCALLTYPE
  GetMediaSink(IMFMediaSink** ppMediaSink) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* pdwIdentifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler) = 0;
  // Queues the sample and returns before it is shown, so the sample and its buffers must not be
  // written to after this call.
  virtual HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* pSample) = 0;
  // Placed in order with the samples: the MEStreamSinkMarker event comes when the samples before
  // it have been dealt with, and it carries pvarContextValue back to identify the marker. This is
  // how the end of playback can be told from the end of delivery.
  virtual HRESULT STDMETHODCALLTYPE
  PlaceMarker(MFSTREAMSINK_MARKER_TYPE eMarkerType,
              const PROPVARIANT* pvarMarkerValue,
              const PROPVARIANT* pvarContextValue) = 0;
  // Drops the samples waiting in the sink. Markers in the queue still get their events, so that a
  // caller who counts them is not left waiting.
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;

 protected:
  ~IMFStreamSink() = default;
};

NPM_INTERFACE_ID(IMFTopologyNode, IID_IMFTopologyNode);
// One step in a topology. What SetObject takes depends on the node type: a stream sink or an
// activation object for an output, a transform for a transform node. A source stream node uses the
// MF_TOPONODE attributes instead.
struct IMFTopologyNode : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE SetObject(IUnknown* pObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNodeType(MF_TOPOLOGY_TYPE* pType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTopoNodeID(TOPOID* pID) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTopoNodeID(TOPOID ullTopoID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* pcInputs) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD* pcOutputs) = 0;
  // Called on the upstream node, and it sets both ends at once; there is no matching method for
  // the input side. An output that was connected before is disconnected first.
  virtual HRESULT STDMETHODCALLTYPE
  ConnectOutput(DWORD dwOutputIndex,
                IMFTopologyNode* pDownstreamNode,
                DWORD dwInputIndexOnDownstreamNode) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisconnectOutput(DWORD dwOutputIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetInput(DWORD dwInputIndex,
           IMFTopologyNode** ppUpstreamNode,
           DWORD* pdwOutputIndexOnUpstreamNode) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetOutput(DWORD dwOutputIndex,
            IMFTopologyNode** ppDownstreamNode,
            DWORD* pdwInputIndexOnDownstreamNode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputPrefType(DWORD dwOutputIndex,
                                                      IMFMediaType* pType) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetOutputPrefType(DWORD dwOutputIndex, IMFMediaType** ppType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInputPrefType(DWORD dwInputIndex,
                                                     IMFMediaType* pType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInputPrefType(DWORD dwInputIndex,
                                                     IMFMediaType** ppType) = 0;
  virtual HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopologyNode* pNode) = 0;

 protected:
  ~IMFTopologyNode() = default;
};

NPM_INTERFACE_ID(IMFTopology, IID_IMFTopology);
struct IMFTopology : public IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetTopologyID(TOPOID* pID) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddNode(IMFTopologyNode* pNode) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveNode(IMFTopologyNode* pNode) = 0;
  // The count and the index of GetNode are 16-bit, unlike the DWORD counts of the other
  // interfaces, so a loop variable should have a wider type or end before 65535.
  virtual HRESULT STDMETHODCALLTYPE GetNodeCount(WORD* pwNodes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNode(WORD wIndex,
                                            IMFTopologyNode** ppNode) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
  virtual HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopology* pTopology) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNodeByID(TOPOID qwTopoNodeID,
                                                IMFTopologyNode** ppNode) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetSourceNodeCollection(IMFCollection** ppCollection) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetOutputNodeCollection(IMFCollection** ppCollection) = 0;

 protected:
  ~IMFTopology() = default;
};

NPM_INTERFACE_ID(IMFMediaSession, IID_IMFMediaSession);
// Runs a topology: it moves samples from the sources to the sinks under one clock. Its control
// methods are asynchronous, and their outcome comes through the event generator it derives from.
struct IMFMediaSession : public IMFMediaEventGenerator {
  // The result arrives with MESessionTopologySet, and a topology is ready for use with the
  // MF_TOPOSTATUS_READY status. A success code from this call only means that the request was
  // queued.
  virtual HRESULT STDMETHODCALLTYPE SetTopology(DWORD dwSetTopologyFlags,
                                                IMFTopology* pTopology) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearTopologies() = 0;
  virtual HRESULT STDMETHODCALLTYPE
  Start(const GUID* pguidTimeFormat, const PROPVARIANT* pvarStartPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // First step of an orderly end: call Close, wait for MESessionClosed, then shut the source down
  // and call Shutdown on the session.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
  // Returns an IMFClock; query it for IMFPresentationClock to read the presentation time. There
  // may be no clock before a topology is set.
  virtual HRESULT STDMETHODCALLTYPE GetClock(IMFClock** ppClock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSessionCapabilities(DWORD* pdwCaps) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetFullTopology(DWORD dwGetFullTopologyFlags,
                  TOPOID TopoId,
                  IMFTopology** ppFullTopology) = 0;

 protected:
  ~IMFMediaSession() = default;
};

NPM_INTERFACE_ID(IMFSourceResolver, IID_IMFSourceResolver);
// Turns a URL or a byte stream into a media source. The synchronous methods block for as long as
// opening takes, which can be long on a network, so a user interface thread should use the Begin
// and End pairs.
struct IMFSourceResolver : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  CreateObjectFromURL(LPCWSTR pwszURL,
                      DWORD dwFlags,
                      IPropertyStore* pProps,
                      MF_OBJECT_TYPE* pObjectType,
                      IUnknown** ppObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CreateObjectFromByteStream(IMFByteStream* pByteStream,
                             LPCWSTR pwszURL,
                             DWORD dwFlags,
                             IPropertyStore* pProps,
                             MF_OBJECT_TYPE* pObjectType,
                             IUnknown** ppObject) = 0;
  // The cancel cookie is valid only for this request. Even after CancelObjectCreation the callback
  // still has to call the End method, which then reports that the operation was cancelled.
  virtual HRESULT STDMETHODCALLTYPE
  BeginCreateObjectFromURL(LPCWSTR pwszURL,
                           DWORD dwFlags,
                           IPropertyStore* pProps,
                           IUnknown** ppIUnknownCancelCookie,
                           IMFAsyncCallback* pCallback,
                           IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  EndCreateObjectFromURL(IMFAsyncResult* pResult,
                         MF_OBJECT_TYPE* pObjectType,
                         IUnknown** ppObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  BeginCreateObjectFromByteStream(IMFByteStream* pByteStream,
                                  LPCWSTR pwszURL,
                                  DWORD dwFlags,
                                  IPropertyStore* pProps,
                                  IUnknown** ppIUnknownCancelCookie,
                                  IMFAsyncCallback* pCallback,
                                  IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  EndCreateObjectFromByteStream(IMFAsyncResult* pResult,
                                MF_OBJECT_TYPE* pObjectType,
                                IUnknown** ppObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CancelObjectCreation(IUnknown* pIUnknownCancelCookie) = 0;

 protected:
  ~IMFSourceResolver() = default;
};

NPM_INTERFACE_ID(IMFAudioStreamVolume, IID_IMFAudioStreamVolume);
// Volumes for each channel as factors of the amplitude from 0.0 to 1.0, not decibels.
struct IMFAudioStreamVolume : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetChannelCount(UINT32* pdwCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetChannelVolume(UINT32 dwIndex,
                                                     const float fLevel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetChannelVolume(UINT32 dwIndex,
                                                     float* pfLevel) = 0;
  // The count must equal GetChannelCount, since the array is read with one entry for each channel.
  virtual HRESULT STDMETHODCALLTYPE SetAllVolumes(UINT32 dwCount,
                                                  const float* pfVolumes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllVolumes(UINT32 dwCount,
                                                  float* pfVolumes) = 0;

 protected:
  ~IMFAudioStreamVolume() = default;
};

NPM_INTERFACE_ID(IMFSimpleAudioVolume, IID_IMFSimpleAudioVolume);
// One volume and a mute switch for the whole audio session. The two are independent, so the level
// survives muting and unmuting.
struct IMFSimpleAudioVolume : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetMasterVolume(float fLevel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMasterVolume(float* pfLevel) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMute(const BOOL bMute) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) = 0;

 protected:
  ~IMFSimpleAudioVolume() = default;
};

// ---------------------------------------------------------------------------
// mfplat.dll exports
// ---------------------------------------------------------------------------

// Reference counted: the work queues run from the first MFStartup to the last
// MFShutdown, which runs the work still queued before it returns.
STDAPI MFStartup(ULONG Version, DWORD dwFlags);
// Calls are counted, so each successful MFStartup needs exactly one of these. One too many would
// stop the work queues under another user in the same process.
STDAPI MFShutdown();
STDAPI MFLockPlatform();
STDAPI MFUnlockPlatform();

// The initial size is only a hint for the allocation; more items can be added.
STDAPI MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
STDAPI MFCreateMediaType(IMFMediaType** ppMFType);
STDAPI MFCreateSample(IMFSample** ppIMFSample);
// Makes a buffer with the given capacity and a current length of 0, so the writer has to call
// SetCurrentLength after filling it.
STDAPI MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
// By the published convention the alignment argument is the alignment minus one, a mask: 16-byte
// alignment is passed as 15.
STDAPI MFCreateAlignedMemoryBuffer(DWORD cbMaxLength,
                                   DWORD cbAligment,
                                   IMFMediaBuffer** ppBuffer);
// A frame buffer with IMF2DBuffer. dwFourCC is a FOURCC (NV12, I420, YV12,
// IYUV, YUY2, UYVY) or a D3DFORMAT value of RGB32 / ARGB32 / RGB24 / RGB565
// / RGB555. Rows are tightly packed (pitch = row bytes), so the buffer is
// contiguous.
STDAPI MFCreate2DMediaBuffer(DWORD dwWidth,
                             DWORD dwHeight,
                             DWORD dwFourCC,
                             BOOL fBottomUp,
                             IMFMediaBuffer** ppBuffer);
STDAPI MFCreateMediaEvent(MediaEventType met,
                          REFGUID guidExtendedType,
                          HRESULT hrStatus,
                          const PROPVARIANT* pvValue,
                          IMFMediaEvent** ppEvent);
STDAPI MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue);
// Ties an operation to its callback and state. Set the status on the result and pass it to
// MFInvokeCallback to complete the operation.
STDAPI MFCreateAsyncResult(IUnknown* punkObject,
                           IMFAsyncCallback* pCallback,
                           IUnknown* punkState,
                           IMFAsyncResult** ppAsyncResult);
// Every queue identifier of MFASYNC_CALLBACK_QUEUE_* is served by the one
// standard pool.
STDAPI MFPutWorkItem(DWORD dwQueue,
                     IMFAsyncCallback* pCallback,
                     IUnknown* pState);
// Takes a result made by the caller, so a status or object set on it reaches the callback;
// MFPutWorkItem offers only the state.
STDAPI MFPutWorkItemEx(DWORD dwQueue, IMFAsyncResult* pResult);
// Puts the result on the queue its callback's GetParameters names.
STDAPI MFInvokeCallback(IMFAsyncResult* pAsyncResult);
STDAPI MFCreateCollection(IMFCollection** ppIMFCollection);
// Takes an array of pointers whose length is cMediaTypes. The types are offered in that order, so
// put the preferred one first.
STDAPI MFCreateStreamDescriptor(DWORD dwStreamIdentifier,
                                DWORD cMediaTypes,
                                IMFMediaType** apMediaTypes,
                                IMFStreamDescriptor** ppDescriptor);
STDAPI MFCreatePresentationDescriptor(
    DWORD cStreamDescriptors,
    IMFStreamDescriptor** apStreamDescriptors,
    IMFPresentationDescriptor** ppPresentationDescriptor);
STDAPI MFCreateSystemTimeSource(IMFPresentationTimeSource** ppSystemTimeSource);
// Also served by mfplat here, so the mf module and tests share one clock.
STDAPI MFCreatePresentationClock(IMFPresentationClock** ppPresentationClock);
// Returns the time itself rather than an HRESULT, hence STDAPI_ with the type. It is in
// 100-nanosecond units.
STDAPI_(MFTIME) MFGetSystemTime();
// Computes 10,000,000 × denominator / numerator: 25/1 gives 400,000, the length of a frame in
// 100-nanosecond units.
STDAPI MFFrameRateToAverageTimePerFrame(UINT32 unNumerator,
                                        UINT32 unDenominator,
                                        UINT64* punAverageTimePerFrame);
// The size for the whole image, all planes included: 640 × 480 in NV12 is 640 × 480 × 3 / 2 =
// 460,800 bytes.
STDAPI MFCalculateImageSize(REFGUID guidSubtype,
                            UINT32 unWidth,
                            UINT32 unHeight,
                            UINT32* pcbImageSize);

// ---------------------------------------------------------------------------
// mf.dll exports
// ---------------------------------------------------------------------------

STDAPI MFCreateMediaSession(IMFAttributes* pConfiguration,
                            IMFMediaSession** ppMediaSession);
STDAPI MFCreateSourceResolver(IMFSourceResolver** ppISourceResolver);
STDAPI MFCreateTopology(IMFTopology** ppTopo);
STDAPI MFCreateTopologyNode(MF_TOPOLOGY_TYPE NodeType,
                            IMFTopologyNode** ppNode);
STDAPI MFCreateAudioRenderer(IMFAttributes* pAudioAttributes,
                             IMFMediaSink** ppSink);
// Queries punkObject for IMFGetService and calls GetService on it, which saves the caller one
// interface pointer. The result is a new reference.
STDAPI MFGetService(IUnknown* punkObject,
                    REFGUID guidService,
                    REFIID riid,
                    LPVOID* ppvObject);

// ---------------------------------------------------------------------------
// Inline helpers of the published headers
// ---------------------------------------------------------------------------

inline UINT64 Pack2UINT32AsUINT64(UINT32 unHigh, UINT32 unLow) {
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // Pack2UINT32AsUINT64(1920, 1080) gives 0x0000078000000438.
  return (static_cast<UINT64>(unHigh) << 32) | unLow;
}
// The inverse of the packing above. Writes through both pointers without a check, so neither may
// be null.
inline void Unpack2UINT32AsUINT64(UINT64 unPacked,
                                  UINT32* punHigh,
                                  UINT32* punLow) {
  *punHigh = static_cast<UINT32>(unPacked >> 32);
  *punLow = static_cast<UINT32>(unPacked);
}
// The value of the aperture attributes (MF_MT_MINIMUM_DISPLAY_APERTURE,
// MF_MT_GEOMETRIC_APERTURE), stored as a blob: a fixed-point offset and the
// area's size in pixels.
typedef struct _MFOffset {
  // The offset is value + fract / 65536. Eight and a half pixels are value 8 and fract 0x8000; for
  // a negative offset value is rounded down and fract still adds, so -0.5 is value -1 and fract
  // 0x8000.
  WORD fract;
  short value;
} MFOffset;
typedef struct _MFVideoArea {
  MFOffset OffsetX;
  MFOffset OffsetY;
  // Whole pixels, unlike the offsets. With 32-bit members in SIZE the struct takes 4 + 4 + 8 = 16
  // bytes, the blob size to expect under the aperture keys.
  SIZE Area;
} MFVideoArea;

inline HRESULT MFSetAttributeSize(IMFAttributes* pAttributes,
                                  REFGUID guidKey,
                                  UINT32 unWidth,
                                  UINT32 unHeight) {
  // The width goes into the high half. pAttributes is used without a check, so it must not be
  // null.
  return pAttributes->SetUINT64(guidKey,
                                Pack2UINT32AsUINT64(unWidth, unHeight));
}
inline HRESULT MFGetAttributeSize(IMFAttributes* pAttributes,
                                  REFGUID guidKey,
                                  UINT32* punWidth,
                                  UINT32* punHeight) {
  UINT64 packed = 0;
  HRESULT hr = pAttributes->GetUINT64(guidKey, &packed);
  // The outputs are written only on success. After a failure they keep their old content, so the
  // caller initialises them or tests the result.
  if (SUCCEEDED(hr))
    Unpack2UINT32AsUINT64(packed, punWidth, punHeight);
  return hr;
}
// The same packing serves ratios: the width parameter takes the numerator and the height parameter
// the denominator. For 30000/1001 pass 30000 first.
#define MFSetAttributeRatio MFSetAttributeSize
#define MFGetAttributeRatio MFGetAttributeSize
// Reads an optional attribute: a missing key and one of another type both give unDefault, so the
// caller cannot tell these cases apart or from a stored value equal to the default.
inline UINT32 MFGetAttributeUINT32(IMFAttributes* pAttributes,
                                   REFGUID guidKey,
                                   UINT32 unDefault) {
  UINT32 value = unDefault;
  // The default is assigned again on failure, so the result does not depend on whether the getter
  // touched its output before it failed.
  if (FAILED(pAttributes->GetUINT32(guidKey, &value)))
    value = unDefault;
  return value;
}
// Suited to plain 64-bit values such as durations. For a packed size or ratio the default has to
// be packed as well.
inline UINT64 MFGetAttributeUINT64(IMFAttributes* pAttributes,
                                   REFGUID guidKey,
                                   UINT64 unDefault) {
  UINT64 value = unDefault;
  if (FAILED(pAttributes->GetUINT64(guidKey, &value)))
    value = unDefault;
  return value;
}

#endif  // defined(_WIN32)

#endif  // PLATFORM_MF_MF_H_
