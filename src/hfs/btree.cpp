// The B-tree of the catalog and extents files, HFS and HFS+ alike: a header node (node 0) with
// the tree's depth, root and node size; index nodes whose records point one level down; leaf
// nodes chained left to right. Each node starts with a 14-byte descriptor and ends with the
// offsets of its records, last record first, the offset of the free space before them.
#include <algorithm>

#include "internal.h"

namespace hfs {
namespace {

constexpr std::size_t kNodeDescriptorSize = 14;
constexpr int8_t kLeafNode = -1;
constexpr int8_t kIndexNode = 0;
constexpr int8_t kHeaderNode = 1;
constexpr uint32_t kMinNodeSize = 512;
constexpr uint32_t kMaxNodeSize = 32768;
constexpr uint32_t kVariableIndexKeysMask = 4;  // HFS+: index keys as long as they are

}  // namespace

movie::Error BTree::Damaged(const std::string& what) const {
  return image_->Damaged(name_ + ": " + what);
}

movie::Result<BTree> BTree::Open(const Image& image, Fork fork, bool plus, std::string name) {
  BTree tree;
  tree.image_ = &image;
  tree.fork_ = std::move(fork);
  tree.plus_ = plus;
  tree.name_ = std::move(name);
  std::vector<uint8_t> head(kMinNodeSize);
  if (tree.fork_.length < head.size()) return tree.Damaged("shorter than its header node");
  MOVIE_TRY(ReadForkRange(image, tree.fork_, 0, head, tree.name_));
  movie::ByteReader r(head);
  uint32_t next = 0, back = 0, leafRecords = 0, firstLeaf = 0, lastLeaf = 0, freeNodes = 0;
  uint32_t clumpSize = 0, attributes = 0;
  uint16_t numRecords = 0, reserved = 0, depth = 0, nodeSize = 0, maxKeyLength = 0, reserved1 = 0;
  uint8_t kind = 0, height = 0, treeType = 0, compareType = 0;
  if (!r.ReadU32BE(next) || !r.ReadU32BE(back) || !r.ReadU8(kind) || !r.ReadU8(height) ||
      !r.ReadU16BE(numRecords) || !r.ReadU16BE(reserved) || !r.ReadU16BE(depth) ||
      !r.ReadU32BE(tree.rootNode_) || !r.ReadU32BE(leafRecords) || !r.ReadU32BE(firstLeaf) ||
      !r.ReadU32BE(lastLeaf) || !r.ReadU16BE(nodeSize) || !r.ReadU16BE(maxKeyLength) ||
      !r.ReadU32BE(tree.totalNodes_) || !r.ReadU32BE(freeNodes) || !r.ReadU16BE(reserved1) || !r.ReadU32BE(clumpSize) ||
      !r.ReadU8(treeType) || !r.ReadU8(compareType) || !r.ReadU32BE(attributes))
    return tree.Damaged("header node is cut off");
  if (static_cast<int8_t>(kind) != kHeaderNode) return tree.Damaged("node 0 is no header node");
  if (nodeSize < kMinNodeSize || nodeSize > kMaxNodeSize || (nodeSize & (nodeSize - 1)) != 0)
    return tree.Damaged("node size " + std::to_string(nodeSize) + " is not a power of two from 512 to 32768");
  if (tree.totalNodes_ == 0 || tree.totalNodes_ > kMaxTreeNodes ||
      tree.totalNodes_ > tree.fork_.length / nodeSize)
    return tree.Damaged(std::to_string(tree.totalNodes_) + " nodes do not fit its file");
  if (depth > kMaxTreeDepth) return tree.Damaged("depth " + std::to_string(depth) + " is too deep");
  if (tree.rootNode_ >= tree.totalNodes_ || (depth == 0) != (tree.rootNode_ == 0))
    return tree.Damaged("root node " + std::to_string(tree.rootNode_) + " is out of the tree");
  tree.nodeSize_ = nodeSize;
  tree.treeDepth_ = depth;
  tree.maxKeyLength_ = maxKeyLength;
  // HFS keeps these bytes reserved: 8-bit key lengths, index keys of the maximum length. HFS+
  // keys always have 16-bit lengths (kBTBigKeysMask), so that bit is not consulted.
  tree.variableIndexKeys_ = plus && (attributes & kVariableIndexKeysMask) != 0;
  return tree;
}

movie::Status BTree::ReadNode(uint32_t number, std::vector<uint8_t>& bytes, Node& node) const {
  const std::string where = "node " + std::to_string(number);
  if (number == 0 || number >= totalNodes_) return Damaged(where + " is out of the tree");
  bytes.resize(nodeSize_);
  MOVIE_TRY(ReadForkRange(*image_, fork_, uint64_t{number} * nodeSize_, bytes, name_));
  movie::ByteReader r(bytes);
  uint32_t back = 0;
  uint16_t count = 0, reserved = 0;
  uint8_t kind = 0;
  if (!r.ReadU32BE(node.next) || !r.ReadU32BE(back) || !r.ReadU8(kind) || !r.ReadU8(node.height) ||
      !r.ReadU16BE(count) || !r.ReadU16BE(reserved))
    return Damaged(where + " is cut off");
  node.kind = static_cast<int8_t>(kind);
  // count + 1 offsets (the last one that of the free space) end the node.
  if (count >= (nodeSize_ - kNodeDescriptorSize) / 2)
    return Damaged(where + " claims " + std::to_string(count) + " records, more than it holds");
  const std::size_t offsetsStart = nodeSize_ - 2 * (std::size_t{count} + 1);
  node.records.clear();
  std::size_t previous = movie::LoadU16BE(&bytes[nodeSize_ - 2]);
  if (previous != kNodeDescriptorSize) return Damaged(where + ": its first record is misplaced");
  for (std::size_t i = 1; i <= count; ++i) {
    const std::size_t offset = movie::LoadU16BE(&bytes[nodeSize_ - 2 * (i + 1)]);
    if (offset <= previous || offset > offsetsStart)
      return Damaged(where + ": record " + std::to_string(i - 1) + " runs out of its place");
    node.records.push_back(std::span<const uint8_t>(bytes).subspan(previous, offset - previous));
    previous = offset;
  }
  return movie::Ok();
}

movie::Status BTree::SplitRecord(std::span<const uint8_t> record, bool index,
                                 movie::ByteReader& key, movie::ByteReader& data) const {
  movie::ByteReader r(record);
  std::size_t keyLength = 0;
  if (plus_) {
    uint16_t length = 0;
    if (!r.ReadU16BE(length)) return Damaged("a record has no key");
    keyLength = length;
  } else {
    uint8_t length = 0;
    if (!r.ReadU8(length)) return Damaged("a record has no key");
    keyLength = length;
  }
  // Index keys take their maximum length unless the tree says otherwise; a key is padded to an
  // even length.
  const std::size_t stored = index && !variableIndexKeys_ ? maxKeyLength_ : keyLength;
  if (keyLength > stored || !r.Sub(keyLength, key) || !r.Skip(stored - keyLength))
    return Damaged("a key runs past its record");
  if (r.position() % 2 != 0 && !r.Skip(1)) return Damaged("a key runs past its record");
  r.Sub(r.remaining(), data);
  return movie::Ok();
}

movie::Status BTree::ForEachLeafRecord(
    const std::function<movie::Status(movie::ByteReader key, movie::ByteReader data)>& visit)
    const {
  if (treeDepth_ == 0) return movie::Ok();  // an empty tree
  std::vector<bool> visited(totalNodes_);
  std::vector<uint8_t> bytes;
  Node node;
  uint32_t number = rootNode_;
  // Down the first records from the root: each level one lower, until the leaves.
  for (uint32_t height = treeDepth_;; --height) {
    if (number == 0 || number >= totalNodes_)
      return Damaged("node " + std::to_string(number) + " is out of the tree");
    if (visited[number]) return Damaged("node " + std::to_string(number) + " is reached twice");
    visited[number] = true;
    MOVIE_TRY(ReadNode(number, bytes, node));
    if (node.height != height)
      return Damaged("node " + std::to_string(number) + " has height " +
                     std::to_string(node.height) + " where " + std::to_string(height) + " belongs");
    if (height == 1) break;
    if (node.kind != kIndexNode || node.records.empty())
      return Damaged("node " + std::to_string(number) + " is no index node");
    movie::ByteReader key, data;
    MOVIE_TRY(SplitRecord(node.records.front(), true, key, data));
    if (!data.ReadU32BE(number)) return Damaged("an index record has no node pointer");
  }
  // Along the leaf chain.
  std::size_t records = 0;
  for (;;) {
    if (node.kind != kLeafNode || node.height != 1)
      return Damaged("node " + std::to_string(number) + " in the leaf chain is no leaf");
    if (node.records.size() > kMaxLeafRecords - records)
      return Damaged("more than " + std::to_string(kMaxLeafRecords) + " leaf records");
    records += node.records.size();
    for (std::span<const uint8_t> record : node.records) {
      movie::ByteReader key, data;
      MOVIE_TRY(SplitRecord(record, false, key, data));
      MOVIE_TRY(visit(key, data));
    }
    if (node.next == 0) return movie::Ok();
    number = node.next;
    if (number >= totalNodes_)
      return Damaged("node " + std::to_string(number) + " is out of the tree");
    if (visited[number]) return Damaged("the leaf chain comes back to node " + std::to_string(number));
    visited[number] = true;
    MOVIE_TRY(ReadNode(number, bytes, node));
  }
}

}  // namespace hfs
