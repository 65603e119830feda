// IMFTopologyNode: a node of a topology (source stream, output, transform or
// tee), with its object, identifier, attributes, preferred types and its
// connections. Connections hold the downstream node; the upstream side is
// a plain back pointer cleared when the upstream node goes.
#ifndef PLATFORM_MF_MF_TOPOLOGY_NODE_H_
#define PLATFORM_MF_MF_TOPOLOGY_NODE_H_

#include <map>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/attributes_forwarder.h"

namespace mf {

using Microsoft::WRL::ComPtr;

// Private interface by which the module recognises its own nodes.
DEFINE_GUID(kIidTopologyNodeImpl,
            0xD4122AE8,
            0xFC31,
            0x4C05,
            0xBA,
            0xEF,
            0x05,
            0x9F,
            0x76,
            0x6D,
            0xCF,
            0xC7);

class TopologyNode final
    : public com::RefCounted<AttributesForwarder<IMFTopologyNode>> {
 public:
  explicit TopologyNode(MF_TOPOLOGY_TYPE type);

  // The module's node behind |node|, or null for a foreign one.
  static TopologyNode* FromInterface(IMFTopologyNode* node);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // IMFTopologyNode
  HRESULT STDMETHODCALLTYPE SetObject(IUnknown* object) override;
  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) override;
  HRESULT STDMETHODCALLTYPE GetNodeType(MF_TOPOLOGY_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE GetTopoNodeID(TOPOID* id) override;
  HRESULT STDMETHODCALLTYPE SetTopoNodeID(TOPOID id) override;
  HRESULT STDMETHODCALLTYPE GetInputCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD* count) override;
  HRESULT STDMETHODCALLTYPE ConnectOutput(DWORD output_index,
                                          IMFTopologyNode* downstream,
                                          DWORD input_index) override;
  HRESULT STDMETHODCALLTYPE DisconnectOutput(DWORD output_index) override;
  HRESULT STDMETHODCALLTYPE GetInput(DWORD input_index,
                                     IMFTopologyNode** upstream,
                                     DWORD* output_index) override;
  HRESULT STDMETHODCALLTYPE GetOutput(DWORD output_index,
                                      IMFTopologyNode** downstream,
                                      DWORD* input_index) override;
  HRESULT STDMETHODCALLTYPE SetOutputPrefType(DWORD index,
                                              IMFMediaType* type) override;
  HRESULT STDMETHODCALLTYPE GetOutputPrefType(DWORD index,
                                              IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE SetInputPrefType(DWORD index,
                                             IMFMediaType* type) override;
  HRESULT STDMETHODCALLTYPE GetInputPrefType(DWORD index,
                                             IMFMediaType** type) override;
  HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopologyNode* node) override;

 private:
  struct Output {
    ComPtr<TopologyNode> node;
    DWORD input_index = 0;
  };
  struct Input {
    TopologyNode* node = nullptr;  // not owned
    DWORD output_index = 0;
  };

  ~TopologyNode();
  // Need the graph lock.
  void DisconnectOutputLocked(DWORD output_index);
  bool AcceptsInputs() const;
  bool AcceptsOutputs() const;

  const MF_TOPOLOGY_TYPE type_;
  // Guarded by the module-wide graph lock (connections span nodes).
  TOPOID id_;
  ComPtr<IUnknown> object_;
  std::vector<Output> outputs_;
  std::vector<Input> inputs_;
  std::map<DWORD, ComPtr<IMFMediaType>> output_types_;
  std::map<DWORD, ComPtr<IMFMediaType>> input_types_;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_TOPOLOGY_NODE_H_
