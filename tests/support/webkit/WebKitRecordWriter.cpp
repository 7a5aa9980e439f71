#include "WebKitRecordWriter.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QByteArray>
#include <QCryptographicHash>

namespace tessarine::browsercache::test {
namespace {

namespace fs = std::filesystem;

std::string sha1(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha1)
      .toStdString();
}

std::string hex(const std::string& digest) {
  return QByteArray::fromStdString(digest).toHex().toUpper().toStdString();
}

std::string little(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

// The persistent encoding: each value is written and fed, after four
// bytes naming its kind, to the block's checksum.
class Encoder {
 public:
  explicit Encoder(bool utf16) : utf16_(utf16) {}
  void value(std::uint32_t kind, const std::string& bytes) {
    out_ += bytes;
    fed_ += little(kind, 4) + bytes;
  }
  void boolean(bool v) { value(3, std::string(1, v ? '\1' : '\0')); }
  void u8(std::uint8_t v) { value(5, little(v, 1)); }
  void u32(std::uint32_t v) { value(11, little(v, 4)); }
  void u64(std::uint64_t v) { value(13, little(v, 8)); }
  void i16(std::int16_t v) { value(103, little(static_cast<std::uint16_t>(v), 2)); }
  void i64(std::int64_t v) { value(19, little(static_cast<std::uint64_t>(v), 8)); }
  void f64(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    value(29, little(bits, 8));
  }
  void run(const std::string& bytes) { value(101, bytes); }
  // ASCII strings only: as Latin-1, or as UTF-16LE.
  void string(const std::optional<std::string>& s) {
    if (!s) {
      u32(0xFFFFFFFFu);
      return;
    }
    u32(static_cast<std::uint32_t>(s->size()));
    boolean(!utf16_);
    if (!utf16_) {
      run(*s);
      return;
    }
    std::string units;
    for (const char c : *s) units += std::string{c, '\0'};
    run(units);
  }
  // Ends a block with the checksum of what it holds.
  void checksum(bool spoil) {
    std::string sum = sha1(fed_);
    if (spoil) sum[0] = static_cast<char>(sum[0] ^ 1);
    out_ += sum;
    fed_.clear();
  }
  const std::string& bytes() const { return out_; }

 private:
  bool utf16_;
  std::string out_, fed_;
};

}  // namespace

std::string WebKitRecordWriter::fileName() const {
  std::string fed = salt;
  for (const auto* s : {&partition, &type, &identifier, &range}) {
    if (!*s) continue;
    fed += **s;
    if (version <= 16) fed += '\0';
  }
  return hex(sha1(fed));
}

std::string WebKitRecordWriter::partitionFolder() const {
  std::string fed = salt;
  if (partition) fed += *partition + (version <= 16 ? std::string(1, '\0') : std::string());
  return hex(sha1(fed));
}

std::string WebKitRecordWriter::blobName() const { return hex(sha1(salt + body)); }

std::string WebKitRecordWriter::bytes() const {
  Encoder header(utf16);
  header.boolean(false);  // a response follows
  header.string(identifier);
  header.string(mimeType);
  header.i64(expectedLength.value_or(static_cast<std::int64_t>(body.size())));
  header.string(std::string());
  header.string(statusText);
  header.string(std::string("HTTP/1.1"));
  header.u64(fields.size());
  for (const auto& [name, value] : fields) {
    header.string(name);
    header.string(value);
  }
  header.i16(static_cast<std::int16_t>(status));
  header.boolean(false);  // no certificate
  header.u64(1);          // from the network
  header.u64(2);          // default type
  header.u64(0);          // basic tainting
  header.boolean(false);
  header.u64(0);
  header.u64(0);
  header.boolean(false);
  header.boolean(false);  // no varying headers
  header.u8(0);           // no flags
  header.boolean(false);  // no max-age cap
  header.checksum(wrongHeaderChecksum);
  const std::string& block = header.bytes();

  std::string headerHash = sha1(salt + block);
  if (wrongHeaderHash) headerHash[0] = static_cast<char>(headerHash[0] ^ 1);
  std::string bodyHash = sha1(salt + body);
  if (wrongBodyHash) bodyHash[0] = static_cast<char>(bodyHash[0] ^ 1);

  Encoder meta(utf16);
  meta.u32(version);
  meta.string(partition);
  meta.string(type);
  meta.string(identifier);
  meta.string(range);
  meta.run(QByteArray::fromHex(QByteArray::fromStdString(fileName())).toStdString());
  meta.run(QByteArray::fromHex(QByteArray::fromStdString(partitionFolder())).toStdString());
  meta.f64(storedAt);
  meta.run(headerHash);
  meta.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(block.size()) + headerSizeDelta));
  meta.run(bodyHash);
  meta.u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(body.size()) + bodySizeDelta));
  meta.boolean(bodyInline);
  meta.checksum(wrongMetaChecksum);
  return meta.bytes() + block + (bodyInline ? body : std::string());
}

std::string WebKitRecordWriter::writeInto(const std::string& versionFolder, bool linkBlobs) const {
  const std::string dir = versionFolder + "/Records/" + partitionFolder() + "/" + type.value_or("");
  fs::create_directories(dir);
  const std::string path = dir + "/" + fileName();
  writeFile(path, bytes());
  if (!bodyInline) {
    fs::create_directories(versionFolder + "/Blobs");
    const std::string shared = versionFolder + "/Blobs/" + blobName();
    fs::remove(path + "-blob");
    if (!fs::exists(shared)) writeFile(shared, body);
    if (linkBlobs)
      fs::create_hard_link(shared, path + "-blob");
    else
      writeFile(path + "-blob", body);
  }
  return path;
}

std::string sha1Hex(const std::string& bytes) { return hex(sha1(bytes)); }

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace tessarine::browsercache::test
