// IMFTopology: the set of nodes of one presentation, with a topology
// identifier and attributes.
#ifndef PLATFORM_MF_MF_TOPOLOGY_H_
#define PLATFORM_MF_MF_TOPOLOGY_H_

#include <vector>

#include "platform/base/lock.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/attributes_forwarder.h"

namespace mf {

using Microsoft::WRL::ComPtr;

class Topology final
    : public com::RefCounted<AttributesForwarder<IMFTopology>> {
 public:
  Topology();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // IMFTopology
  HRESULT STDMETHODCALLTYPE GetTopologyID(TOPOID* id) override;
  HRESULT STDMETHODCALLTYPE AddNode(IMFTopologyNode* node) override;
  HRESULT STDMETHODCALLTYPE RemoveNode(IMFTopologyNode* node) override;
  HRESULT STDMETHODCALLTYPE GetNodeCount(WORD* count) override;
  HRESULT STDMETHODCALLTYPE GetNode(WORD index,
                                    IMFTopologyNode** node) override;
  HRESULT STDMETHODCALLTYPE Clear() override;
  HRESULT STDMETHODCALLTYPE CloneFrom(IMFTopology* topology) override;
  HRESULT STDMETHODCALLTYPE GetNodeByID(TOPOID id,
                                        IMFTopologyNode** node) override;
  HRESULT STDMETHODCALLTYPE
  GetSourceNodeCollection(IMFCollection** collection) override;
  HRESULT STDMETHODCALLTYPE
  GetOutputNodeCollection(IMFCollection** collection) override;

 private:
  ~Topology() = default;
  std::vector<ComPtr<IMFTopologyNode>> Snapshot();
  HRESULT CollectNodes(MF_TOPOLOGY_TYPE type, IMFCollection** collection);

  const TOPOID id_;
  base::Lock nodes_lock_;  // guards nodes_
  std::vector<ComPtr<IMFTopologyNode>> nodes_;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_TOPOLOGY_H_
