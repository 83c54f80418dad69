#include "loomwick/engine/detail/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

LineSplitter::LineSplitter(Source source, void* context, bool dropByteOrderMark,
                           std::vector<char>* storage)
    : m_source(source),
      m_context(context),
      m_buffer(storage ? *storage : m_ownBuffer),
      m_dropByteOrderMark(dropByteOrderMark) {}

bool LineSplitter::refill() {
  if (m_eof) return false;
  // Keep the unfinished line, move it to the front, and grow only when it fills the buffer.
  if (m_begin > 0) {
    const std::size_t kept = m_end - m_begin;
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, kept);
    auto shift = [this](std::size_t& position) {
      position = position < m_begin ? 0 : position - m_begin;
    };
    shift(m_scanned);
    m_begin = 0;
    m_end = kept;
  }
  if (m_buffer.size() - m_end < kChunkSize / 2) m_buffer.resize(m_buffer.size() + kChunkSize);
  const std::size_t got = m_source(m_context, m_buffer.data() + m_end, m_buffer.size() - m_end);
  if (got == 0) {
    m_eof = true;
    return false;
  }
  m_end += got;
  return true;
}

std::optional<std::string_view> LineSplitter::readWhole(std::size_t limit) {
  while (!m_eof && m_end - m_begin < limit && refill()) {
  }
  if (!m_eof) return std::nullopt;
  return std::string_view(m_buffer.data() + m_begin, m_end - m_begin);
}

bool LineSplitter::nextSlowly(std::string_view& line, LineEnd& end) {
  if (!m_started) {
    m_started = true;
    while (m_end < kByteOrderMark.size() && refill()) {
    }
    if (m_dropByteOrderMark &&
        std::string_view(m_buffer.data(), m_end).starts_with(kByteOrderMark)) {
      m_begin = kByteOrderMark.size();
    }
  }
  for (;;) {
    // The search resumes where it stopped, so a line longer than a chunk is scanned once.
    const char* const data = m_buffer.data();
    const std::size_t stop = findLineEnd(data, m_scanned > m_begin ? m_scanned : m_begin, m_end);
    m_scanned = stop;
    if (stop < m_end) {
      // The byte after a CR decides between CR and CR LF: read on before handing out the line.
      if (data[stop] == '\r' && stop + 1 == m_end && !m_eof) {
        refill();
        continue;
      }
      takeLine(stop, line, end);
      return true;
    }
    if (refill()) continue;
    if (m_begin == m_end) return false;
    // Not `data`: the refill that found the end may have grown the buffer, and so moved it.
    line = std::string_view(m_buffer.data() + m_begin, m_end - m_begin);
    end = LineEnd::None;
    m_begin = m_end;
    return true;
  }
}

FileLineReader::FileLineReader(const std::filesystem::path& path, std::vector<char>* storage)
    : m_path(path), m_splitter(&FileLineReader::readChunk, this, true, storage) {
  auto fail = [&path](const char* reason) {
    throw Error("cannot read input file " + inQuotes(path) + ": " + reason);
  };
  // Opened without blocking: a file replaced by a FIFO after the folder was listed must not hang
  // the run waiting for a writer. Reads of a regular file ignore the flag, so it can stay.
  m_fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!m_fd.valid()) fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(m_fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) fail("it is not a regular file");
}

std::size_t FileLineReader::readChunk(void* context, char* buffer, std::size_t size) {
  auto* self = static_cast<FileLineReader*>(context);
  // Only a read that returns nothing ends the file: a file's size may be wrong (files under /proc
  // and /sys say 0) or grow while it is read, and a short read is no proof of the end.
  for (;;) {
    const ssize_t got = ::read(self->m_fd.get(), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    throw Error("cannot read input file " + inQuotes(self->m_path) + ": " + std::strerror(errno));
  }
}

std::size_t FileLineReader::readAt(char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(m_fd.get(), buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    throw Error("cannot read input file " + inQuotes(m_path) + ": " + std::strerror(errno));
  }
}

std::vector<std::string> splitLines(std::string_view text, bool dropByteOrderMark) {
  struct Cursor {
    std::string_view rest;
  } cursor{text};
  auto source = [](void* context, char* buffer, std::size_t size) -> std::size_t {
    auto* c = static_cast<Cursor*>(context);
    const std::size_t n = size < c->rest.size() ? size : c->rest.size();
    std::memcpy(buffer, c->rest.data(), n);
    c->rest.remove_prefix(n);
    return n;
  };
  LineSplitter splitter(source, &cursor, dropByteOrderMark);
  std::vector<std::string> lines;
  std::string_view line;
  while (splitter.next(line)) lines.emplace_back(line);
  return lines;
}

}  // namespace loomwick::engine
