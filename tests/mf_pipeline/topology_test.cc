// Topologies and their nodes through MFCreateTopology / MFCreateTopologyNode.
#include "gtest/gtest.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/com_util.h"

namespace {

using mf::ComPtr;

// Uses EXPECT because a gtest ASSERT can only return from a void function. After a failure the
// caller therefore still gets the pointer, which may be null.
ComPtr<IMFTopologyNode> Node(MF_TOPOLOGY_TYPE type) {
  ComPtr<IMFTopologyNode> node;
  EXPECT_EQ(S_OK, MFCreateTopologyNode(type, node.Receive()));
  return node;
}

TEST(MfTopologyTest, ConnectsNodesAndCollectsSources) {
  ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
  {
    // The inner scope releases every topology object before MFShutdown is called.
    ComPtr<IMFTopology> topology;
    ASSERT_EQ(S_OK, MFCreateTopology(topology.Receive()));
    ComPtr<IMFTopologyNode> a = Node(MF_TOPOLOGY_SOURCESTREAM_NODE);
    ComPtr<IMFTopologyNode> b = Node(MF_TOPOLOGY_SOURCESTREAM_NODE);
    ComPtr<IMFTopologyNode> out = Node(MF_TOPOLOGY_OUTPUT_NODE);
    ASSERT_EQ(S_OK, topology->AddNode(a.get()));
    ASSERT_EQ(S_OK, topology->AddNode(b.get()));
    ASSERT_EQ(S_OK, topology->AddNode(out.get()));
    EXPECT_EQ(E_INVALIDARG, topology->AddNode(a.get()));  // already there

    // Output nodes have no outputs, source nodes no inputs.
    EXPECT_EQ(E_INVALIDARG, out->ConnectOutput(0, a.get(), 0));
    ASSERT_EQ(S_OK, a->ConnectOutput(0, out.get(), 0));
    ComPtr<IMFTopologyNode> up;
    // Starts at a value no connection here uses, so that reading 0 later proves GetInput wrote it.
    DWORD index = 7;
    ASSERT_EQ(S_OK, out->GetInput(0, up.Receive(), &index));
    EXPECT_EQ(a.get(), up.get());
    EXPECT_EQ(0u, index);
    // Connecting another node to the same input takes it over.
    ASSERT_EQ(S_OK, b->ConnectOutput(0, out.get(), 0));
    ComPtr<IMFTopologyNode> down;
    // An input holds one connection, so when b took it over, a lost its output as well. Both ends
    // have to be updated, or a would still point at a node that no longer lists it.
    EXPECT_EQ(MF_E_INVALIDINDEX, a->GetOutput(0, down.Receive(), &index));
    ASSERT_EQ(S_OK, out->GetInput(0, up.Receive(), &index));
    EXPECT_EQ(b.get(), up.get());

    ASSERT_EQ(S_OK, a->SetUINT64(MF_TOPONODE_MEDIASTOP, 1));
    UINT64 stop = 0;
    EXPECT_EQ(S_OK, a->GetUINT64(MF_TOPONODE_MEDIASTOP, &stop));
    EXPECT_EQ(1u, stop);
    // Makes a reference cycle: the topology holds the node and the node now holds the topology. It
    // has to be broken by hand at the end of the scope.
    ASSERT_EQ(S_OK, out->SetObject(topology.get()));
    ComPtr<IUnknown> object;
    ASSERT_EQ(S_OK, out->GetObject(object.Receive()));
    EXPECT_TRUE(object);

    ComPtr<IMFCollection> sources;
    ASSERT_EQ(S_OK, topology->GetSourceNodeCollection(sources.Receive()));
    DWORD count = 0;
    ASSERT_EQ(S_OK, sources->GetElementCount(&count));
    // The two source stream nodes count; the output node is left out.
    EXPECT_EQ(2u, count);

    TOPOID id = 0;
    // The ID is used twice: here to find b itself, and later to find its copy, which shows that
    // cloning keeps node IDs.
    ASSERT_EQ(S_OK, b->GetTopoNodeID(&id));
    ComPtr<IMFTopologyNode> found;
    ASSERT_EQ(S_OK, topology->GetNodeByID(id, found.Receive()));
    EXPECT_EQ(b.get(), found.get());

    // A clone has copies of the nodes, their attributes and connections.
    ComPtr<IMFTopology> clone;
    ASSERT_EQ(S_OK, MFCreateTopology(clone.Receive()));
    ASSERT_EQ(S_OK, clone->CloneFrom(topology.get()));
    WORD nodes = 0;
    ASSERT_EQ(S_OK, clone->GetNodeCount(&nodes));
    EXPECT_EQ(3, nodes);
    ComPtr<IMFTopologyNode> copy_b;
    ASSERT_EQ(S_OK, clone->GetNodeByID(id, copy_b.Receive()));
    EXPECT_NE(b.get(), copy_b.get());
    // From here down is the output node of the clone, reached through the copied connection, and
    // not the original out.
    ASSERT_EQ(S_OK, copy_b->GetOutput(0, down.Receive(), &index));
    MF_TOPOLOGY_TYPE type;
    ASSERT_EQ(S_OK, down->GetNodeType(&type));
    EXPECT_EQ(MF_TOPOLOGY_OUTPUT_NODE, type);
    out->SetObject(nullptr);  // the topology must not own itself
    // The clone's output node is a separate object, so clearing out does not reach it and it needs
    // clearing on its own.
    down->SetObject(nullptr);
  }
  MFShutdown();
}

}  // namespace
