#include "platform/mf/mf/topology.h"

#include <atomic>
#include <limits>
#include <map>

#include "platform/mf/mf/topology_node.h"

namespace mf {

using Microsoft::WRL::ComPtr;

namespace {

TOPOID NextTopologyId() {
  static std::atomic<TOPOID> next{1};
  return next.fetch_add(1);
}

}  // namespace

Topology::Topology() : id_(NextTopologyId()) {}

HRESULT Topology::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFAttributes ||
      riid == IID_IMFTopology)
    return com::QiHit(static_cast<IMFTopology*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT Topology::GetTopologyID(TOPOID* id) {
  if (!id)
    return E_POINTER;
  *id = id_;
  return S_OK;
}

std::vector<ComPtr<IMFTopologyNode>> Topology::Snapshot() {
  base::AutoLock lock(nodes_lock_);
  return nodes_;
}

HRESULT Topology::AddNode(IMFTopologyNode* node) {
  if (!node)
    return E_POINTER;
  if (!TopologyNode::FromInterface(node))
    return E_INVALIDARG;
  TOPOID id = 0;
  node->GetTopoNodeID(&id);
  std::vector<ComPtr<IMFTopologyNode>> nodes = Snapshot();
  for (auto& existing : nodes) {
    TOPOID other = 0;
    existing->GetTopoNodeID(&other);
    if (existing.Get() == node || other == id)
      return E_INVALIDARG;
  }
  base::AutoLock lock(nodes_lock_);
  if (nodes_.size() >= std::numeric_limits<WORD>::max())
    return E_OUTOFMEMORY;
  nodes_.push_back(ComPtr<IMFTopologyNode>(node));
  return S_OK;
}

HRESULT Topology::RemoveNode(IMFTopologyNode* node) {
  if (!node)
    return E_POINTER;
  ComPtr<IMFTopologyNode> removed;
  base::AutoLock lock(nodes_lock_);
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
    if (it->Get() == node) {
      removed = std::move(*it);
      nodes_.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

HRESULT Topology::GetNodeCount(WORD* count) {
  if (!count)
    return E_POINTER;
  base::AutoLock lock(nodes_lock_);
  *count = static_cast<WORD>(nodes_.size());
  return S_OK;
}

HRESULT Topology::GetNode(WORD index, IMFTopologyNode** node) {
  if (!node)
    return E_POINTER;
  *node = nullptr;
  base::AutoLock lock(nodes_lock_);
  if (index >= nodes_.size())
    return MF_E_INVALIDINDEX;
  return nodes_[index].CopyTo(node);
}

HRESULT Topology::Clear() {
  std::vector<ComPtr<IMFTopologyNode>> removed;
  base::AutoLock lock(nodes_lock_);
  removed.swap(nodes_);
  return S_OK;
}

HRESULT Topology::CloneFrom(IMFTopology* topology) {
  if (!topology)
    return E_POINTER;
  WORD count = 0;
  HRESULT hr = topology->GetNodeCount(&count);
  if (FAILED(hr))
    return hr;
  // Copies every node, then the connections between the copies.
  std::vector<ComPtr<IMFTopologyNode>> originals, copies;
  std::map<IMFTopologyNode*, IMFTopologyNode*> copy_of;
  for (WORD i = 0; i < count; ++i) {
    ComPtr<IMFTopologyNode> original;
    hr = topology->GetNode(i, original.ReleaseAndGetAddressOf());
    if (FAILED(hr))
      return hr;
    MF_TOPOLOGY_TYPE type;
    original->GetNodeType(&type);
    auto copy = com::Adopt<IMFTopologyNode>(new TopologyNode(type));
    hr = copy->CloneFrom(original.Get());
    if (FAILED(hr))
      return hr;
    copy_of[original.Get()] = copy.Get();
    originals.push_back(original);
    copies.push_back(copy);
  }
  for (size_t i = 0; i < originals.size(); ++i) {
    DWORD outputs = 0;
    originals[i]->GetOutputCount(&outputs);
    for (DWORD k = 0; k < outputs; ++k) {
      ComPtr<IMFTopologyNode> down;
      DWORD input = 0;
      if (FAILED(originals[i]->GetOutput(k, down.ReleaseAndGetAddressOf(),
                                         &input)))
        continue;
      auto it = copy_of.find(down.Get());
      if (it != copy_of.end())
        copies[i]->ConnectOutput(k, it->second, input);
    }
  }
  if (attributes()) {
    attributes()->DeleteAllItems();
    topology->CopyAllItems(attributes());
  }
  std::vector<ComPtr<IMFTopologyNode>> old;
  base::AutoLock lock(nodes_lock_);
  old.swap(nodes_);
  nodes_ = std::move(copies);
  return S_OK;
}

HRESULT Topology::GetNodeByID(TOPOID id, IMFTopologyNode** node) {
  if (!node)
    return E_POINTER;
  *node = nullptr;
  for (auto& n : Snapshot()) {
    TOPOID other = 0;
    if (SUCCEEDED(n->GetTopoNodeID(&other)) && other == id)
      return n.CopyTo(node);
  }
  return MF_E_NOT_FOUND;
}

HRESULT Topology::CollectNodes(MF_TOPOLOGY_TYPE type,
                               IMFCollection** collection) {
  if (!collection)
    return E_POINTER;
  *collection = nullptr;
  ComPtr<IMFCollection> result;
  HRESULT hr = MFCreateCollection(result.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  for (auto& n : Snapshot()) {
    MF_TOPOLOGY_TYPE t;
    if (SUCCEEDED(n->GetNodeType(&t)) && t == type)
      result->AddElement(n.Get());
  }
  *collection = result.Detach();
  return S_OK;
}

HRESULT Topology::GetSourceNodeCollection(IMFCollection** collection) {
  return CollectNodes(MF_TOPOLOGY_SOURCESTREAM_NODE, collection);
}

HRESULT Topology::GetOutputNodeCollection(IMFCollection** collection) {
  return CollectNodes(MF_TOPOLOGY_OUTPUT_NODE, collection);
}

}  // namespace mf
