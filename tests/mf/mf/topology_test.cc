// Topologies and their nodes through MFCreateTopology / MFCreateTopologyNode.
#include "gtest/gtest.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace {

using Microsoft::WRL::ComPtr;

// Makes a node and hands its single reference to the caller. A failed creation is recorded with
// EXPECT, because ASSERT cannot be used in a function that returns a value; the caller's next
// ASSERT then has to stop the test.
ComPtr<IMFTopologyNode> Node(MF_TOPOLOGY_TYPE type) {
  ComPtr<IMFTopologyNode> node;
  EXPECT_EQ(S_OK, MFCreateTopologyNode(type, node.ReleaseAndGetAddressOf()));
  return node;
}

TEST(MfTopologyTest, ConnectsNodesAndCollectsSources) {
  ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
  {
    // The inner block ends before MFShutdown, so every node and topology is released while the
    // platform is still started.
    ComPtr<IMFTopology> topology;
    ASSERT_EQ(S_OK, MFCreateTopology(topology.ReleaseAndGetAddressOf()));
    ComPtr<IMFTopologyNode> a = Node(MF_TOPOLOGY_SOURCESTREAM_NODE);
    ComPtr<IMFTopologyNode> b = Node(MF_TOPOLOGY_SOURCESTREAM_NODE);
    ComPtr<IMFTopologyNode> out = Node(MF_TOPOLOGY_OUTPUT_NODE);
    ASSERT_EQ(S_OK, topology->AddNode(a.Get()));
    ASSERT_EQ(S_OK, topology->AddNode(b.Get()));
    ASSERT_EQ(S_OK, topology->AddNode(out.Get()));
    EXPECT_EQ(E_INVALIDARG, topology->AddNode(a.Get()));  // already there

    // Output nodes have no outputs, source nodes no inputs.
    EXPECT_EQ(E_INVALIDARG, out->ConnectOutput(0, a.Get(), 0));
    ASSERT_EQ(S_OK, a->ConnectOutput(0, out.Get(), 0));
    ComPtr<IMFTopologyNode> up;
    // The 7 is a value the call has to overwrite; the 0 read below can then only come from
    // GetInput.
    DWORD index = 7;
    ASSERT_EQ(S_OK, out->GetInput(0, up.ReleaseAndGetAddressOf(), &index));
    EXPECT_EQ(a.Get(), up.Get());
    EXPECT_EQ(0u, index);
    // Connecting another node to the same input takes it over.
    ASSERT_EQ(S_OK, b->ConnectOutput(0, out.Get(), 0));
    ComPtr<IMFTopologyNode> down;
    // Node a had just this one connection. With input 0 of the output node now fed by b, a has no
    // output left and even index 0 is out of range.
    EXPECT_EQ(MF_E_INVALIDINDEX,
              a->GetOutput(0, down.ReleaseAndGetAddressOf(), &index));
    ASSERT_EQ(S_OK, out->GetInput(0, up.ReleaseAndGetAddressOf(), &index));
    EXPECT_EQ(b.Get(), up.Get());

    // A node is an attribute store as well, so it takes values under keys just like IMFAttributes.
    ASSERT_EQ(S_OK, a->SetUINT64(MF_TOPONODE_MEDIASTOP, 1));
    UINT64 stop = 0;
    EXPECT_EQ(S_OK, a->GetUINT64(MF_TOPONODE_MEDIASTOP, &stop));
    EXPECT_EQ(1u, stop);
    // The topology serves as a handy COM object here. This makes a reference cycle, topology to
    // output node and back, which has to be broken before the block ends.
    ASSERT_EQ(S_OK, out->SetObject(topology.Get()));
    ComPtr<IUnknown> object;
    ASSERT_EQ(S_OK, out->GetObject(object.ReleaseAndGetAddressOf()));
    EXPECT_TRUE(object);

    ComPtr<IMFCollection> sources;
    ASSERT_EQ(S_OK, topology->GetSourceNodeCollection(
                        sources.ReleaseAndGetAddressOf()));
    DWORD count = 0;
    ASSERT_EQ(S_OK, sources->GetElementCount(&count));
    // Both source nodes count, although a is no longer connected to anything; the output node does
    // not.
    EXPECT_EQ(2u, count);

    TOPOID id = 0;
    // This ID is used twice: to find b here, and later to find its copy in the clone, since
    // cloning keeps the node IDs.
    ASSERT_EQ(S_OK, b->GetTopoNodeID(&id));
    ComPtr<IMFTopologyNode> found;
    ASSERT_EQ(S_OK, topology->GetNodeByID(id, found.ReleaseAndGetAddressOf()));
    EXPECT_EQ(b.Get(), found.Get());

    // A clone has copies of the nodes, their attributes and connections.
    ComPtr<IMFTopology> clone;
    ASSERT_EQ(S_OK, MFCreateTopology(clone.ReleaseAndGetAddressOf()));
    ASSERT_EQ(S_OK, clone->CloneFrom(topology.Get()));
    WORD nodes = 0;
    ASSERT_EQ(S_OK, clone->GetNodeCount(&nodes));
    EXPECT_EQ(3, nodes);
    ComPtr<IMFTopologyNode> copy_b;
    ASSERT_EQ(S_OK, clone->GetNodeByID(id, copy_b.ReleaseAndGetAddressOf()));
    EXPECT_NE(b.Get(), copy_b.Get());
    ASSERT_EQ(S_OK,
              copy_b->GetOutput(0, down.ReleaseAndGetAddressOf(), &index));
    MF_TOPOLOGY_TYPE type;
    ASSERT_EQ(S_OK, down->GetNodeType(&type));
    EXPECT_EQ(MF_TOPOLOGY_OUTPUT_NODE, type);
    out->SetObject(nullptr);  // the topology must not own itself
    // Here down is the clone's output node, reached through the copy of b. Clearing its object
    // drops a reference to the original topology that the clone may have taken over.
    down->SetObject(nullptr);
  }
  MFShutdown();
}

}  // namespace
