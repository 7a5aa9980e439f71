/*
 * Builds synthetic cache entry files for tests: data bytes, then metadata, then a trailer. The
 * metadata holds a checksum, one 16-bit hash per 256 KiB data chunk, fixed header words, the key
 * and NUL-terminated name/value elements. Delta, flag and version fields let a test damage one
 * part while the rest stays consistent. The file name is the uppercase hex SHA-1 of the key, and
 * writeInto stores bytes() under that name.
 */
#include "browsercache/firefox/cache2/FirefoxEntryWriter.h"

#include <fstream>
#include <iterator>

#include <QByteArray>
#include <QCryptographicHash>

#include "browsercache/firefox/cache2/JenkinsHash.h"

namespace tessarine::browsercache::test {
namespace {

// Appends v most significant byte first.
void be32(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

constexpr std::size_t kChunk = 262144;

}  // namespace

std::string FirefoxEntryWriter::fileName() const {
  return QCryptographicHash::hash(QByteArray::fromStdString(key),
                                  QCryptographicHash::Sha1)
      .toHex()
      .toUpper()
      .toStdString();
}

std::string FirefoxEntryWriter::bytes() const {
  std::string meta(4, '\0');
  // Rounds up, so 600000 bytes give 3 chunks, then adds chunkHashDelta.
  const long chunks =
      static_cast<long>((data.size() + kChunk - 1) / kChunk) + chunkHashDelta;
  for (long i = 0; i < chunks; ++i) {
    const std::size_t start = static_cast<std::size_t>(i) * kChunk;
    // Extra chunks from a positive delta hash an empty view.
    const std::string_view chunk =
        start < data.size() ? std::string_view(data).substr(start, kChunk)
                            : std::string_view();
    const std::uint32_t h = jenkinsHash(chunk) & 0xFFFF;
    meta += static_cast<char>(h >> 8);
    meta += static_cast<char>(h);
  }
  be32(meta, version);
  be32(meta, 1);           // fetch count
  be32(meta, 1796994730);  // last fetched
  be32(meta, 1796994729);  // last modified
  be32(meta, 12345);       // frecency
  be32(meta, 0xFFFFFFFF);  // expiration
  be32(meta, static_cast<std::uint32_t>(static_cast<long>(key.size()) + keySizeDelta));
  // Version 1 metadata has no flags word.
  if (version != 1) be32(meta, 0);  // flags
  meta += key;
  meta += '\0';
  for (const auto& [name, value] : elements) {
    meta += name;
    meta += '\0';
    meta += value;
    meta += '\0';
  }
  // Leaves the last string without its terminating NUL.
  if (dropLastNul && !meta.empty()) meta.pop_back();
  // Runs after all damage, so the checksum over the metadata past its first 4 bytes still matches
  // and cannot be what fails the read.
  const std::uint32_t sum = jenkinsHash(std::string_view(meta).substr(4));
  meta[0] = static_cast<char>(sum >> 24);
  meta[1] = static_cast<char>(sum >> 16);
  meta[2] = static_cast<char>(sum >> 8);
  meta[3] = static_cast<char>(sum);

  std::string out = data + meta;
  const std::uint32_t d = static_cast<std::uint32_t>(data.size());
  // A trailerVersion of 0 means the trailer follows version.
  const std::uint32_t tv = trailerVersion ? trailerVersion : version;
  if (tv >= 4) {
    be32(out, tv);
    // The size word's top bit marks the entry as encrypted.
    be32(out, d | (encrypted ? 0x80000000u : 0));
  } else {
    be32(out, d);
  }
  return out;
}

std::string FirefoxEntryWriter::writeInto(const std::string& dir) const {
  const std::string path = dir + "/" + fileName();
  writeFile(path, bytes());
  return path;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file; an unopenable path gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tessarine::browsercache::test
