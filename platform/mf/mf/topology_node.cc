#include "platform/mf/mf/topology_node.h"

#include <atomic>

#include "platform/base/lock.h"

namespace mf {

using Microsoft::WRL::ComPtr;

namespace {

// Connections join two nodes, so one lock guards the structure of every
// topology graph; its holders never call out of the module.
// A plain static: it goes with the module when the module is unloaded.
base::Lock& GraphLock() {
  static base::Lock graph_lock;
  return graph_lock;
}

TOPOID NextNodeId() {
  static std::atomic<TOPOID> next{1};
  return next.fetch_add(1);
}

// Large enough for any real graph, small enough that a wild index cannot
// make the node allocate without bound.
constexpr DWORD kMaxConnections = 1024;

}  // namespace

TopologyNode::TopologyNode(MF_TOPOLOGY_TYPE type)
    : type_(type), id_(NextNodeId()) {}

TopologyNode::~TopologyNode() {
  base::AutoLock lock(GraphLock());
  for (DWORD i = 0; i < outputs_.size(); ++i)
    DisconnectOutputLocked(i);
  // Upstream nodes keep us alive through their outputs, so none is left
  // pointing here; inputs only name nodes that have gone.
}

TopologyNode* TopologyNode::FromInterface(IMFTopologyNode* node) {
  if (!node)
    return nullptr;
  void* impl = nullptr;
  if (FAILED(node->QueryInterface(kIidTopologyNodeImpl, &impl)) || !impl)
    return nullptr;
  // The private identifier answers without adding a reference.
  return static_cast<TopologyNode*>(impl);
}

HRESULT TopologyNode::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == kIidTopologyNodeImpl) {
    *ppv = this;
    return S_OK;
  }
  if (riid == IID_IUnknown || riid == IID_IMFAttributes ||
      riid == IID_IMFTopologyNode)
    return com::QiHit(static_cast<IMFTopologyNode*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT TopologyNode::SetObject(IUnknown* object) {
  ComPtr<IUnknown> old;
  {
    base::AutoLock lock(GraphLock());
    old = object_;
    object_ = object;
  }
  return S_OK;
}

HRESULT TopologyNode::GetObject(IUnknown** object) {
  if (!object)
    return E_POINTER;
  base::AutoLock lock(GraphLock());
  *object = nullptr;
  if (!object_)
    return E_FAIL;
  return object_.CopyTo(object);
}

HRESULT TopologyNode::GetNodeType(MF_TOPOLOGY_TYPE* type) {
  if (!type)
    return E_POINTER;
  *type = type_;
  return S_OK;
}

HRESULT TopologyNode::GetTopoNodeID(TOPOID* id) {
  if (!id)
    return E_POINTER;
  base::AutoLock lock(GraphLock());
  *id = id_;
  return S_OK;
}

HRESULT TopologyNode::SetTopoNodeID(TOPOID id) {
  base::AutoLock lock(GraphLock());
  id_ = id;
  return S_OK;
}

HRESULT TopologyNode::GetInputCount(DWORD* count) {
  if (!count)
    return E_POINTER;
  base::AutoLock lock(GraphLock());
  *count = static_cast<DWORD>(inputs_.size());
  return S_OK;
}

HRESULT TopologyNode::GetOutputCount(DWORD* count) {
  if (!count)
    return E_POINTER;
  base::AutoLock lock(GraphLock());
  *count = static_cast<DWORD>(outputs_.size());
  return S_OK;
}

bool TopologyNode::AcceptsInputs() const {
  return type_ != MF_TOPOLOGY_SOURCESTREAM_NODE;
}

bool TopologyNode::AcceptsOutputs() const {
  return type_ != MF_TOPOLOGY_OUTPUT_NODE;
}

void TopologyNode::DisconnectOutputLocked(DWORD output_index) {
  if (output_index >= outputs_.size() || !outputs_[output_index].node)
    return;
  Output& out = outputs_[output_index];
  TopologyNode* down = out.node.Get();
  if (out.input_index < down->inputs_.size() &&
      down->inputs_[out.input_index].node == this) {
    down->inputs_[out.input_index] = Input();
    while (!down->inputs_.empty() && !down->inputs_.back().node)
      down->inputs_.pop_back();
  }
  // The reference is dropped by the caller's copy or with the vector slot;
  // the downstream node's destructor takes the graph lock, so it must not
  // run here.
}

HRESULT TopologyNode::ConnectOutput(DWORD output_index,
                                    IMFTopologyNode* downstream,
                                    DWORD input_index) {
  if (!downstream)
    return E_POINTER;
  TopologyNode* down = FromInterface(downstream);
  if (!down)
    return E_INVALIDARG;
  if (down == this || !AcceptsOutputs() || !down->AcceptsInputs())
    return E_INVALIDARG;
  if (output_index >= kMaxConnections || input_index >= kMaxConnections)
    return E_INVALIDARG;
  std::vector<ComPtr<TopologyNode>> dropped;  // released after the lock
  base::AutoLock lock(GraphLock());
  if (output_index < outputs_.size()) {
    DisconnectOutputLocked(output_index);
    dropped.push_back(std::move(outputs_[output_index].node));
  }
  if (input_index < down->inputs_.size() && down->inputs_[input_index].node) {
    Input old = down->inputs_[input_index];
    old.node->DisconnectOutputLocked(old.output_index);
    dropped.push_back(std::move(old.node->outputs_[old.output_index].node));
  }
  if (outputs_.size() <= output_index)
    outputs_.resize(output_index + 1);
  outputs_[output_index] = Output{ComPtr<TopologyNode>(down), input_index};
  if (down->inputs_.size() <= input_index)
    down->inputs_.resize(input_index + 1);
  down->inputs_[input_index] = Input{this, output_index};
  return S_OK;
}

HRESULT TopologyNode::DisconnectOutput(DWORD output_index) {
  ComPtr<TopologyNode> dropped;
  base::AutoLock lock(GraphLock());
  if (output_index >= outputs_.size() || !outputs_[output_index].node)
    return E_INVALIDARG;
  DisconnectOutputLocked(output_index);
  dropped = std::move(outputs_[output_index].node);
  while (!outputs_.empty() && !outputs_.back().node)
    outputs_.pop_back();
  return S_OK;
}

HRESULT TopologyNode::GetInput(DWORD input_index,
                               IMFTopologyNode** upstream,
                               DWORD* output_index) {
  if (!upstream || !output_index)
    return E_POINTER;
  *upstream = nullptr;
  base::AutoLock lock(GraphLock());
  if (input_index >= inputs_.size() || !inputs_[input_index].node)
    return MF_E_INVALIDINDEX;
  *upstream = inputs_[input_index].node;
  (*upstream)->AddRef();
  *output_index = inputs_[input_index].output_index;
  return S_OK;
}

HRESULT TopologyNode::GetOutput(DWORD output_index,
                                IMFTopologyNode** downstream,
                                DWORD* input_index) {
  if (!downstream || !input_index)
    return E_POINTER;
  *downstream = nullptr;
  base::AutoLock lock(GraphLock());
  if (output_index >= outputs_.size() || !outputs_[output_index].node)
    return MF_E_INVALIDINDEX;
  *downstream = outputs_[output_index].node.Get();
  (*downstream)->AddRef();
  *input_index = outputs_[output_index].input_index;
  return S_OK;
}

HRESULT TopologyNode::SetOutputPrefType(DWORD index, IMFMediaType* type) {
  if (!AcceptsOutputs())
    return E_NOTIMPL;
  ComPtr<IMFMediaType> old;
  base::AutoLock lock(GraphLock());
  old = output_types_[index];
  output_types_[index] = type;
  return S_OK;
}

HRESULT TopologyNode::GetOutputPrefType(DWORD index, IMFMediaType** type) {
  if (!type)
    return E_POINTER;
  *type = nullptr;
  base::AutoLock lock(GraphLock());
  auto it = output_types_.find(index);
  if (it == output_types_.end() || !it->second)
    return E_FAIL;
  return it->second.CopyTo(type);
}

HRESULT TopologyNode::SetInputPrefType(DWORD index, IMFMediaType* type) {
  if (!AcceptsInputs())
    return E_NOTIMPL;
  ComPtr<IMFMediaType> old;
  base::AutoLock lock(GraphLock());
  old = input_types_[index];
  input_types_[index] = type;
  return S_OK;
}

HRESULT TopologyNode::GetInputPrefType(DWORD index, IMFMediaType** type) {
  if (!type)
    return E_POINTER;
  *type = nullptr;
  base::AutoLock lock(GraphLock());
  auto it = input_types_.find(index);
  if (it == input_types_.end() || !it->second)
    return E_FAIL;
  return it->second.CopyTo(type);
}

HRESULT TopologyNode::CloneFrom(IMFTopologyNode* node) {
  TopologyNode* other = FromInterface(node);
  if (!other)
    return E_INVALIDARG;
  if (other == this)
    return S_OK;
  if (other->type_ != type_)
    return MF_E_INVALIDREQUEST;
  ComPtr<IUnknown> object;
  TOPOID id;
  std::map<DWORD, ComPtr<IMFMediaType>> outputs, inputs;
  {
    base::AutoLock lock(GraphLock());
    object = other->object_;
    id = other->id_;
    outputs = other->output_types_;
    inputs = other->input_types_;
  }
  if (attributes() && other->attributes()) {
    attributes()->DeleteAllItems();
    other->attributes()->CopyAllItems(attributes());
  }
  std::map<DWORD, ComPtr<IMFMediaType>> old_outputs, old_inputs;
  ComPtr<IUnknown> old_object;
  base::AutoLock lock(GraphLock());
  old_object = std::move(object_);
  object_ = std::move(object);
  id_ = id;
  old_outputs.swap(output_types_);
  old_inputs.swap(input_types_);
  output_types_ = std::move(outputs);
  input_types_ = std::move(inputs);
  return S_OK;
}

}  // namespace mf
