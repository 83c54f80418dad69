#include "loomwick/engine/session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "loomwick/engine/detail/file_type_tally.h"
#include "loomwick/engine/detail/file_writer.h"
#include "loomwick/engine/detail/index_page.h"
#include "loomwick/engine/detail/line_reader.h"
#include "loomwick/engine/detail/manifest.h"
#include "loomwick/engine/detail/markdown.h"
#include "loomwick/engine/detail/names.h"
#include "loomwick/engine/detail/open_files.h"
#include "loomwick/engine/detail/ordered_work_queue.h"
#include "loomwick/engine/detail/output_folder.h"
#include "loomwick/engine/detail/page.h"
#include "loomwick/engine/detail/page_clashes.h"
#include "loomwick/engine/detail/rule_notes.h"
#include "loomwick/engine/detail/run_manifest.h"
#include "loomwick/engine/detail/text_arena.h"
#include "loomwick/engine/detail/unique_fd.h"
#include "loomwick/engine/error.h"
#include "loomwick/engine/text.h"

namespace loomwick::engine {

namespace fs = std::filesystem;

namespace {

// Held for every file of the folder through the run, so it stays small: its texts are in the run's
// arena, its type is kept as the row alone, and the file's path is made from the folder and the
// name when needed (a path held would cost its split components).
struct InputFile {
  static constexpr std::uint32_t kNoType = UINT32_MAX;
  TextArena::Ref name;
  TextArena::Ref pageName;
  std::uint32_t type = kNoType;          // index in the rules' file types, once they are loaded
  std::uint32_t folder = 0;              // in Listing::folders; 0, the top, but in a tree
  const ManifestEntry* reuse = nullptr;  // its page, unchanged since made from the same source
};

// A folder of the input tree and of the site: its pages go to the same place under the output
// folder, beside its own index page.
struct SiteFolder {
  std::string path;  // relative to the input folder, ending in "/"; empty for the top
  std::uint32_t parent = 0;
  std::vector<std::uint32_t> subfolders;  // in name order
  bool holdsFiles = false;                // files of its own or below it
};

// The listed files and their texts. A name is the file's path relative to the input folder, its
// parts separated by "/" (the bare name for a file at the top).
struct Listing {
  TextArena texts;
  std::vector<InputFile> files;
  std::vector<SiteFolder> folders{SiteFolder{}};
  std::size_t topSubfolders = 0;  // folders of the top folder, hidden ones and the output left out
  std::vector<std::string> linkedFolders;  // links to folders, not followed
  std::vector<std::string> tooDeep;        // folders whose subfolders were not read
  std::vector<std::string> unreadable;     // why each folder that could not be listed was not

  [[nodiscard]] std::string_view name(const InputFile& file) const { return texts[file.name]; }
  [[nodiscard]] std::string_view pageName(const InputFile& file) const {
    return texts[file.pageName];
  }
};

// What converting one file left for the run to finish in file order.
struct FileOutcome {
  std::unique_ptr<AtomicFileWriter> page;  // complete, not yet under its real name
  std::string title;
  std::optional<std::string> error;
  std::optional<PageSource> source;  // what the page is made from, when it may be reused
  bool named = false;                // the page is under its real name already
  bool stopped = false;
  bool binary = false;            // no page: skipped, or `page` is its copy (Binary=skip or copy)
  std::string modified;           // the input's date, under Placeholders=yes
  std::uint64_t contextHash = 0;  // of the page's frame, under Placeholders=yes
};

// What the frame placeholders of pages name beyond the listing (Placeholders=yes).
struct SiteLinks {
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // By file: the page before and after it in index order within its folder, or kNone.
  std::vector<std::uint32_t> previous;
  std::vector<std::uint32_t> next;
  std::string topName;  // the input folder's name, as the top folder's title (escaped)
  std::string indexPageName;
  MarkdownTypes markdown;  // whose front matter may give {modified}
};

// What every conversion of a run shares.
struct Conversion {
  const Listing& listing;
  const Rules& rules;
  const std::string& inputFolder;
  int inputFd;  // the input folder, open to look at inputs by name; -1 when not needed
  const std::string& outputFolder;
  std::stop_token stop;
  bool dryRun = false;
  std::optional<std::uint64_t> rulesHash;  // set when sources are recorded
  std::size_t nameMax = 0;  // a dry run's longest page name, as the output folder takes them
  const SiteLinks* links = nullptr;  // set under Placeholders=yes
  WriteFallbacks* writeFallbacks = nullptr;
  const PageLinks* pageLinks = nullptr;     // set when Markdown pages have links to rewrite
  const MarkdownTypes* markdown = nullptr;  // likewise
};

// What a page is made from besides its input, as one number: the rules and input folder text
// (`rules`) and, for a Markdown page, the pages its links may lead to. Only Markdown pages depend
// on those, so adding or removing a file makes only them again.
std::uint64_t sourceHashOf(std::uint64_t rules, const PageLinks* pageLinks, bool markdownPage) {
  if (pageLinks == nullptr || !markdownPage) return rules;
  return (rules ^ pageLinks->hash()) * 1099511628211u;
}

std::string escaped(std::string_view text) {
  std::string out;
  escapeHtml(text, out);
  return out;
}

// <A HREF="target" CLASS="kind">text</A>, the target relative to `from` and escaped as index
// links are, the text as given; "prev" and "next" are also the link's REL.
std::string linkFrom(std::string_view from, std::string_view to, std::string_view text,
                     std::string_view kind = {}) {
  std::string link = "<A HREF=\"" + linkTarget(relativeLink(from, to)) + "\"";
  if (!kind.empty()) link.append(" CLASS=\"").append(kind).append("\"");
  if (kind == "prev" || kind == "next") link.append(" REL=\"").append(kind).append("\"");
  return link.append(">").append(text).append("</A>");
}

std::string folderTitle(const Listing& listing, const SiteLinks& links, std::uint32_t folder) {
  if (folder == 0) return links.topName;
  const std::string& path = listing.folders[folder].path;
  return escaped(bareNameOf(std::string_view(path).substr(0, path.size() - 1)));
}

// The input's date as the reader's clock shows it: YYYY-MM-DD; empty when it has none.
std::string dateOf(std::int64_t modifiedNs) {
  const auto seconds = static_cast<std::time_t>(modifiedNs / 1000000000);
  std::tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) return {};
  char text[16];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return std::string(text, n);
}

std::string modifiedDateAt(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return dateOf(std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec);
}

// The day the front matter of the Markdown file at `path` gives as its date, read from the
// file's start as written; empty when it gives none.
std::string frontMatterDayAt(const std::string& path) {
  constexpr std::size_t kMatterBytes = 16 * 1024;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return {};
  std::string start(kMatterBytes, '\0');
  const ssize_t got = ::pread(fd.get(), start.data(), start.size(), 0);
  if (got <= 0) return {};
  start.resize(static_cast<std::size_t>(got));
  return std::string(dayOfDate(readFrontMatter(start).date));
}

// The frame placeholders of the page of file `index`; {modified} is left to the caller.
PageContext pageContextOf(std::size_t index, const Listing& listing, const SiteLinks& links) {
  const InputFile& file = listing.files[index];
  const std::string_view page = listing.pageName(file);
  const std::string_view name = listing.name(file);
  const SiteFolder& folder = listing.folders[file.folder];
  PageContext context;
  context.file = escaped(bareNameOf(name));
  context.path = escaped(name);
  context.index = linkFrom(
      page, folder.path + links.indexPageName, folderTitle(listing, links, file.folder), "index");
  if (file.folder != 0) {
    const SiteFolder& parent = listing.folders[folder.parent];
    context.up = linkFrom(
        page, parent.path + links.indexPageName, folderTitle(listing, links, folder.parent), "up");
  }
  const auto neighbour = [&](std::uint32_t other, std::string_view rel) {
    if (other == SiteLinks::kNone) return std::string();
    const InputFile& that = listing.files[other];
    return linkFrom(page, listing.pageName(that), escaped(bareNameOf(listing.name(that))), rel);
  };
  context.prev = neighbour(links.previous[index], "prev");
  context.next = neighbour(links.next[index], "next");
  context.home = linkFrom(page, links.indexPageName, links.topName, "home");
  return context;
}

// The input folder's own name, as the title of the top folder: "doc" of "/usr/share/doc/".
std::string topFolderName(const std::string& folder, char separator) {
  std::string_view path = folder;
  while (path.size() > 1 && (path.back() == separator || path.back() == '/')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of(std::string{separator, '/'});
  return std::string(cut == std::string_view::npos || path.size() == 1 ? path
                                                                       : path.substr(cut + 1));
}

// What a page's frame says, as one number: a page made under other links is not reused.
std::uint64_t contextHash(const PageContext& context) {
  std::uint64_t hash = 14695981039346656037u;
  for (const std::string* text : {&context.file,
                                  &context.path,
                                  &context.modified,
                                  &context.index,
                                  &context.up,
                                  &context.prev,
                                  &context.next,
                                  &context.home}) {
    for (const char c : *text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    hash = (hash ^ 0xFF) * 1099511628211u;
  }
  return hash;
}

// The first few names, each in quotes, and how many more there are.
std::string namesInQuotes(std::span<const std::string> names) {
  constexpr std::size_t kNamed = 3;
  std::string text;
  for (std::size_t i = 0; i < std::min(names.size(), kNamed); ++i) {
    if (i > 0) text += ", ";
    text += inQuotes(names[i]);
  }
  if (names.size() > kNamed) text += " and " + std::to_string(names.size() - kNamed) + " more";
  return text;
}

RunMessage makeMessage(MessageKind kind, std::string text, std::string file = {}) {
  RunMessage message;
  message.kind = kind;
  message.text = std::move(text);
  message.file = std::move(file);
  return message;
}

// The type of `file` as the rules' fileTypeOf gave it.
FileTypeMatch fileTypeOf(const InputFile& file, const Listing& listing, const Rules& rules) {
  const FileType* row = file.type == InputFile::kNoType ? nullptr : &rules.fileTypes[file.type];
  return Rules::fileTypeFound(bareNameOf(listing.name(file)), row);
}

// Identifies a folder whatever path leads to it.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
  [[nodiscard]] bool is(const struct stat& status) const {
    return known && status.st_dev == device && status.st_ino == inode;
  }
};

FolderIdentity folderIdentity(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return {};
  return {status.st_dev, status.st_ino, true};
}

// Whether the entry `name` of the folder open as `folderFd` is a folder that is neither hidden
// nor the output folder.
bool isVisibleSubfolder(int folderFd, const dirent& entry, const FolderIdentity& output) {
  if (entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN) return false;
  struct stat status {};
  if (::fstatat(folderFd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(status.st_mode) && !output.is(status);
}

// Regular files (or links to them) of the folder, hidden names left out, sorted by name bytes so
// that runs are reproducible and a later name wins a page-name clash. Page names are left for
// when the rules are loaded. Its subfolders are counted, for the notice that they were not read.
Listing listInputFolder(const std::string& folder, const FolderIdentity& output) {
  const auto fail = [&folder](const std::string& why) {
    return Error("cannot list input folder " + inQuotes(folder) + ": " + why);
  };
  const DirectoryStream folderListing(folder.c_str());
  if (!folderListing.valid()) throw fail(std::strerror(errno));
  Listing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folderListing.get());
    if (entry == nullptr) break;
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
      if (isVisibleSubfolder(folderListing.fd(), *entry, output)) {
        ++listing.topSubfolders;
        continue;
      }
    }
    // The entry knows its type from the listing; only a link (or a file system that does not
    // say) costs a look to follow it.
    if (entry->d_type != DT_REG) {
      struct stat status {};
      if ((entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) ||
          ::fstatat(folderListing.fd(), entry->d_name, &status, 0) != 0 ||
          !S_ISREG(status.st_mode)) {
        continue;
      }
    }
    try {
      InputFile file;
      file.name = listing.texts.add(entry->d_name);
      listing.files.push_back(file);
    } catch (const Error& e) {
      throw fail(e.what());
    }
  }
  if (errno != 0) throw fail(std::strerror(errno));
  std::ranges::sort(listing.files, [&listing](const InputFile& a, const InputFile& b) {
    return listing.name(a) < listing.name(b);
  });
  return listing;
}

// Under PageNames=full a file can be named like its folder's index page ("index" gives
// "index.html"), whose entry would then link to the index page itself: its page takes the first
// name "index-1.html", "index-2.html", ... that no other page or input of its folder has. Short
// names keep the classic way, where the index page replaces that page. Returns the files renamed.
std::vector<std::uint32_t> renameIndexNamedPages(Listing& listing, const Rules& rules) {
  std::vector<std::uint32_t> renamed;
  const std::string& index = rules.settings.indexPageName;
  if (rules.options.pageNames != PageNaming::Full || !isBareFileName(index)) return renamed;
  for (std::uint32_t i = 0; i < listing.files.size(); ++i) {
    if (bareNameOf(listing.pageName(listing.files[i])) == index) renamed.push_back(i);
  }
  if (renamed.empty()) return renamed;
  // Views into the listing's texts, which stay where they are while names are added.
  std::unordered_set<std::string_view> taken;
  for (const InputFile& file : listing.files) {
    taken.insert(listing.pageName(file));
    taken.insert(listing.name(file));
  }
  const std::size_t dot = index.rfind('.');
  const std::string_view stem = std::string_view(index).substr(0, dot);
  const std::string_view ending =
      dot == std::string::npos ? std::string_view() : std::string_view(index).substr(dot);
  for (const std::uint32_t file : renamed) {
    const std::string_view folder = folderOf(listing.name(listing.files[file]));
    std::string name;
    for (unsigned n = 1;; ++n) {
      name.assign(folder).append(stem).append("-" + std::to_string(n)).append(ending);
      if (!taken.contains(name)) break;
    }
    listing.files[file].pageName = listing.texts.add(name);
    taken.insert(listing.pageName(listing.files[file]));
  }
  return renamed;
}

// A binary input copied byte for byte to the same place in the output folder, through a temporary
// file as a page is.
void copyInput(const fs::path& input, const std::string& target, const Conversion& conversion,
               AtomicFileWriter::Buffer& pageBuffer, FileOutcome& outcome) {
  try {
    outcome.page = std::make_unique<AtomicFileWriter>(
        fs::path(target), std::move(pageBuffer), conversion.writeFallbacks);
    FileLineReader reader(input);
    std::vector<char> chunk(AtomicFileWriter::kBufferSize);
    reader.visitBytes(chunk, [&outcome](std::string_view bytes) {
      outcome.page->append(bytes);
      return true;
    });
    pageBuffer = outcome.page->releaseBuffer();
  } catch (const std::exception& e) {
    if (outcome.page) pageBuffer = outcome.page->releaseBuffer();
    outcome.page.reset();
    outcome.error = e.what();
  }
}

// The longest file name the folder `path` (or, while it does not exist, the nearest folder above
// it) takes, so that a dry run refuses the page names a real run cannot write.
std::size_t longestNameIn(const fs::path& path) {
  fs::path folder = path.empty() ? fs::path(".") : path;
  for (;;) {
    struct statvfs status {};
    if (::statvfs(folder.c_str(), &status) == 0) return static_cast<std::size_t>(status.f_namemax);
    if (errno != ENOENT && errno != ENOTDIR) return NAME_MAX;
    const fs::path parent = folder.parent_path();
    if (parent == folder || parent.empty()) return NAME_MAX;
    folder = parent;
  }
}

// The error a real run's page `pageName` (a name, or a path in the output folder) gets for a name
// the output folder does not take, in that run's words.
std::optional<std::string> nameTooLong(const std::string& outputFolder, std::string_view pageName,
                                       std::size_t nameMax) {
  bool fits = true;
  for (std::size_t start = 0; start <= pageName.size();) {
    const std::size_t end = std::min(pageName.find('/', start), pageName.size());
    fits = fits && end - start <= nameMax;
    start = end + 1;
  }
  if (nameMax == 0 || fits) return std::nullopt;
  return "cannot write " + inQuotes(fs::path(outputFolder + std::string(pageName))) + ": " +
         std::strerror(ENAMETOOLONG);
}

// Every regular file below the input folder (Subfolders=mirror), hidden files and folders and the
// output folder left out. Links to files are followed, links to folders are not, so the walk can
// neither loop nor leave the tree; each folder is opened beneath its parent without following a
// link, so one swapped for a link while the walk runs is not followed either.
class TreeLister {
 public:
  static constexpr unsigned kMaxDepth = 64;

  TreeLister(const std::string& top, const FolderIdentity& output) : m_top(top), m_output(output) {}

  Listing list() {
    UniqueFd fd(::open(m_top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
      throw Error("cannot list input folder " + inQuotes(m_top) + ": " + std::strerror(errno));
    }
    walk(std::move(fd), 0, 0);
    std::ranges::sort(m_listing.files, [this](const InputFile& a, const InputFile& b) {
      return m_listing.name(a) < m_listing.name(b);
    });
    return std::move(m_listing);
  }

 private:
  void walk(UniqueFd fd, std::uint32_t folder, unsigned depth) {
    const DirectoryStream listing(std::move(fd));
    const std::string path = m_listing.folders[folder].path;
    if (!listing.valid()) {
      m_listing.unreadable.push_back("cannot list input folder " + inQuotes(m_top + path) + ": " +
                                     std::strerror(errno));
      return;
    }
    std::vector<std::string> subfolders;
    bool holdsFiles = false;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) break;
      if (entry->d_name[0] == '.') continue;
      struct stat status {};
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        if (::fstatat(listing.fd(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(status.st_mode)   ? DT_DIR
               : S_ISREG(status.st_mode) ? DT_REG
               : S_ISLNK(status.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        subfolders.emplace_back(entry->d_name);
        continue;
      }
      if (type == DT_LNK) {
        if (::fstatat(listing.fd(), entry->d_name, &status, 0) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
          m_listing.linkedFolders.push_back(path + entry->d_name);
          continue;
        }
        if (!S_ISREG(status.st_mode)) continue;
      } else if (type != DT_REG) {
        continue;
      }
      InputFile file;
      file.name = m_listing.texts.add({std::string_view(path), std::string_view(entry->d_name)});
      file.folder = folder;
      m_listing.files.push_back(file);
      holdsFiles = true;
    }
    if (errno != 0) {
      m_listing.unreadable.push_back("cannot list input folder " + inQuotes(m_top + path) + ": " +
                                     std::strerror(errno));
    }
    if (holdsFiles) markHoldsFiles(folder);
    std::ranges::sort(subfolders);
    if (!subfolders.empty() && depth >= kMaxDepth) {
      m_listing.tooDeep.push_back(m_top + path);
      return;
    }
    for (const std::string& name : subfolders) {
      UniqueFd sub(
          ::openat(listing.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.valid()) {
        m_listing.unreadable.push_back("cannot list input folder " +
                                       inQuotes(m_top + path + name + "/") + ": " +
                                       std::strerror(errno));
        continue;
      }
      struct stat status {};
      if (::fstat(sub.get(), &status) == 0 && m_output.is(status)) continue;
      const auto child = static_cast<std::uint32_t>(m_listing.folders.size());
      m_listing.folders.push_back({path + name + "/", folder, {}, false});
      m_listing.folders[folder].subfolders.push_back(child);
      walk(std::move(sub), child, depth + 1);
    }
  }

  void markHoldsFiles(std::uint32_t folder) {
    while (!m_listing.folders[folder].holdsFiles) {
      m_listing.folders[folder].holdsFiles = true;
      if (folder == 0) break;
      folder = m_listing.folders[folder].parent;
    }
  }

  const std::string& m_top;
  const FolderIdentity& m_output;
  Listing m_listing;
};

// The neighbours of each page in index order within its folder, for {prev} and {next}: by group
// and page name, as the index lists them (the title, known only once a page is made, decides only
// between files of one page name, which share that page). Binary files that will have no page,
// and pages the index page replaces, are left out.
SiteLinks siteLinksOf(const Listing& listing, const Rules& rules, const std::string& inputFolder,
                      char separator) {
  SiteLinks links;
  const std::vector<InputFile>& files = listing.files;
  links.previous.assign(files.size(), SiteLinks::kNone);
  links.next.assign(files.size(), SiteLinks::kNone);
  links.indexPageName = rules.settings.indexPageName;
  links.topName = escaped(topFolderName(inputFolder, separator));
  links.markdown = MarkdownTypes(rules.options.markdownTypes);
  std::vector<IndexList> lists(listing.folders.size());
  std::vector<std::vector<std::uint32_t>> members(listing.folders.size());
  const bool binaryMatters = rules.options.binary != BinaryHandling::Convert;
  for (std::uint32_t i = 0; i < files.size(); ++i) {
    const InputFile& file = files[i];
    const std::string_view page = bareNameOf(listing.pageName(file));
    if (page == links.indexPageName) continue;
    if (binaryMatters && isBinaryInput(inputFolder + std::string(listing.name(file)))) continue;
    const FileTypeMatch type = fileTypeOf(file, listing, rules);
    lists[file.folder].add(type.row ? std::string_view(type.row->groupId) : "", page, {});
    members[file.folder].push_back(i);
  }
  for (std::size_t folder = 0; folder < lists.size(); ++folder) {
    std::uint32_t last = SiteLinks::kNone;
    for (const std::uint32_t entry : lists[folder].order()) {
      const std::uint32_t file = members[folder][entry];
      if (last != SiteLinks::kNone &&
          listing.pageName(files[file]) == listing.pageName(files[last])) {
        // One page for both: the later name's, which replaces the earlier's, takes the links.
        if (file > last) {
          links.previous[file] = std::exchange(links.previous[last], SiteLinks::kNone);
          if (links.previous[file] != SiteLinks::kNone) links.next[links.previous[file]] = file;
          last = file;
        }
        continue;
      }
      if (last != SiteLinks::kNone) {
        links.next[last] = file;
        links.previous[file] = last;
      }
      last = file;
    }
  }
  return links;
}

// The date {modified} shows for `file`: a Markdown file's front-matter date, else `fileDate`,
// the input's own.
std::string shownDate(const InputFile& file, const Listing& listing, const Rules& rules,
                      const SiteLinks& links, const std::string& inputFolder,
                      std::string fileDate) {
  if (links.markdown.empty() ||
      !links.markdown.contains(listing.name(file), fileTypeOf(file, listing, rules))) {
    return fileDate;
  }
  std::string day = frontMatterDayAt(inputFolder + std::string(listing.name(file)));
  return day.empty() ? fileDate : day;
}

std::string shownDate(const InputFile& file, const Conversion& conversion, std::string fileDate) {
  return shownDate(file,
                   conversion.listing,
                   conversion.rules,
                   *conversion.links,
                   conversion.inputFolder,
                   std::move(fileDate));
}

// `pageBuffer` is the converting thread's output buffer: the page is written out to its temporary
// file here and the buffer taken back, so a page waiting for its turn to be finished holds no
// memory, and no buffer is allocated per file. A page that says something is never reused, so
// that a run that reuses pages says all that a full run says.
void convertOne(PageConverter& converter, const InputFile& file, const Conversion& conversion,
                const MessageSink& messages, AtomicFileWriter::Buffer& pageBuffer,
                FileOutcome& outcome) {
  if (file.reuse) {
    outcome.title = file.reuse->source->title;
    if (conversion.links) {
      outcome.modified = shownDate(file, conversion, dateOf(file.reuse->source->modifiedNs));
    }
    return;
  }
  const std::string_view name = conversion.listing.name(file);
  const FileTypeMatch type = fileTypeOf(file, conversion.listing, conversion.rules);
  const fs::path path(conversion.inputFolder + std::string(name));
  PageContext context;
  if (conversion.links) {
    const auto index = static_cast<std::size_t>(&file - conversion.listing.files.data());
    context = pageContextOf(index, conversion.listing, *conversion.links);
    context.modified = modifiedDateAt(path.string());
    // The input's own date stands for a front-matter one here: the input is compared anyway.
    outcome.contextHash = contextHash(context);
    context.modified = shownDate(file, conversion, std::move(context.modified));
    outcome.modified = context.modified;
  }
  converter.setPageContext(conversion.links ? &context : nullptr);
  if (conversion.rulesHash) outcome.source = pageSourceAt(conversion.inputFd, name);
  const MessageSink counted = [&outcome, &messages](RunMessage message) {
    outcome.source.reset();
    messages(std::move(message));
  };
  try {
    if (conversion.dryRun) {
      DiscardingSink nowhere;
      outcome.title = converter.convert(path, name, type, nowhere, messages, conversion.stop);
      outcome.error = nameTooLong(
          conversion.outputFolder, conversion.listing.pageName(file), conversion.nameMax);
      return;
    }
    outcome.page = std::make_unique<AtomicFileWriter>(
        fs::path(conversion.outputFolder + std::string(conversion.listing.pageName(file))),
        std::move(pageBuffer),
        conversion.writeFallbacks);
    outcome.page->setLineEnding(conversion.rules.options.lineEnds);
    outcome.title = converter.convert(path,
                                      name,
                                      type,
                                      *outcome.page,
                                      conversion.rulesHash ? counted : messages,
                                      conversion.stop);
    pageBuffer = outcome.page->releaseBuffer();
  } catch (const ConversionStopped&) {
    outcome.page.reset();
    outcome.stopped = true;
  } catch (const BinaryInput&) {
    if (outcome.page) pageBuffer = outcome.page->releaseBuffer();
    outcome.page.reset();
    outcome.source.reset();
    outcome.binary = true;
    if (conversion.rules.options.binary == BinaryHandling::Copy && !conversion.dryRun) {
      copyInput(path, conversion.outputFolder + std::string(name), conversion, pageBuffer, outcome);
    }
    return;
  } catch (const std::exception& e) {
    outcome.page.reset();
    outcome.error = e.what();
  }
  if (outcome.source) {
    const bool markdownPage =
        conversion.markdown != nullptr && conversion.markdown->contains(name, type);
    outcome.source->rulesHash =
        sourceHashOf(*conversion.rulesHash, conversion.pageLinks, markdownPage) ^
        outcome.contextHash;
    outcome.source->title = outcome.title;
  }
}

// A page name as a file system that ignores letter case may take it: ASCII letters folded, and
// each run of other bytes (which such a system may fold or normalise too) as one mark; hashed, as
// only names that may be one are looked for, and a false match costs only some speed.
std::uint64_t looseNameKey(std::string_view name) {
  constexpr std::uint64_t kPrime = 1099511628211u;
  std::uint64_t hash = 14695981039346656037u;
  bool inRun = false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && inRun) continue;
    inRun = byte >= 0x80;
    hash = (hash ^ (inRun ? 0x80 : foldAscii(byte))) * kPrime;
  }
  return hash;
}

// Open files kept for the rest of the process besides the run's pages and inputs: the index page,
// a page's named temporary copy, the front end's own.
constexpr std::size_t kReservedFiles = 16;
// Files converted ahead of finishing per job. A large file holds up finishing for as long as
// thousands of small ones take, so a narrow window would leave the other cores idle.
constexpr std::size_t kAheadPerJob = 64;

// Each file being converted holds its input and its page open, each file converted ahead its
// page: both counts are bounded by the open files the process may still have.
OrderedWorkQueue::Limits parallelLimits(unsigned jobs, std::size_t files, std::size_t headroom) {
  const std::size_t usable = headroom > kReservedFiles ? headroom - kReservedFiles : 0;
  OrderedWorkQueue::Limits limits;
  limits.workers = static_cast<unsigned>(std::min<std::size_t>({jobs, files, usable / 2}));
  limits.ahead = std::min(std::size_t{limits.workers} * kAheadPerJob, usable - limits.workers);
  return limits;
}

class Run {
 public:
  Run(const RunOptions& options, RunObserver& observer, std::stop_token stop)
      : m_options(options),
        m_observer(observer),
        m_stop(std::move(stop)),
        // Asked once: the C library reads a file for the number of cores each time.
        m_jobs(options.jobs != 0 ? options.jobs
                                 : std::max(1u, std::thread::hardware_concurrency())) {}

  RunReport run(const SessionFolders& folders);

 private:
  void send(RunMessage message);
  void sendError(std::string text) { send(makeMessage(MessageKind::Error, std::move(text))); }
  bool refuse(RunOutcome outcome, MessageKind kind, std::string text);
  bool checkFolders();
  bool loadInputs();
  bool listTree();
  void makeOutputFolders();
  void removeUnfilledFolders();
  void removeEmptiedFolders(const std::vector<std::string>& removed);
  void writeIndexOf(std::uint32_t folder);
  [[nodiscard]] PageContext indexContextOf(std::uint32_t folder) const;
  [[nodiscard]] std::vector<std::string> subfoldersWithPages(std::uint32_t folder) const;
  bool openOutput();
  bool convertSerially();
  bool convertInParallel(OrderedWorkQueue::Limits limits);
  [[nodiscard]] std::vector<bool> pagesNamedByWorkers() const;
  static void namePage(FileOutcome& outcome);
  void keepPagesNamedAhead(std::size_t next, std::vector<FileOutcome>& outcomes);
  void finishFile(std::size_t index, FileOutcome& outcome);
  void finishBinary(const InputFile& file, FileOutcome& outcome);
  void sayBinarySkipped();
  void addPage(std::size_t index, const std::string& title, std::string_view modified);
  void planLinks();
  [[nodiscard]] std::string_view nameOf(const InputFile& file) const {
    return m_listing.name(file);
  }
  [[nodiscard]] std::string_view pageNameOf(const InputFile& file) const {
    return m_listing.pageName(file);
  }
  [[nodiscard]] bool isMarkdownPage(const InputFile& file) const {
    return m_markdownTypes.contains(nameOf(file), fileTypeOf(file, m_listing, m_rules));
  }
  // The pages Markdown pages may link to; nullptr when no Markdown page has links to rewrite.
  [[nodiscard]] const PageLinks* pageLinks() const {
    return m_pageLinks.empty() ? nullptr : &m_pageLinks;
  }
  void writeIndex();
  void findPageLinks();
  void openManifest();
  void planReuse();
  void closeManifest(bool completed);
  void dropRulesCompanions();
  bool indexPageUnchanged(const std::string& name, const std::function<void(LineSink&)>& write);
  [[nodiscard]] Conversion conversion() const;

  const RunOptions& m_options;
  RunObserver& m_observer;
  std::stop_token m_stop;
  unsigned m_jobs;  // files converted at once, and threads for a re-run's checks
  RunReport m_report;
  SessionFolders m_folders;
  std::unique_ptr<OutputFolder> m_output;  // open and locked from before the first write
  Listing m_listing;
  std::vector<InputFile>& m_files = m_listing.files;
  Rules m_rules;
  std::vector<IndexList> m_indexes;  // by folder
  // By folder but the top (whose holder PageClashes follows): the file whose page stands under
  // the name of the folder's index page.
  std::vector<std::uint32_t> m_indexNameHolders;
  std::vector<bool> m_hasPages;      // by folder: pages stand in it or below it
  std::optional<SiteLinks> m_links;  // under Placeholders=yes
  FileTypeTally m_fileTypes;
  PageClashes m_pages;            // whose page stands under a shared page name
  PageLinks m_pageLinks;          // the pages of the files, for the links of Markdown pages to them
  MarkdownTypes m_markdownTypes;  // which files are Markdown pages, when they have links
  std::vector<std::uint32_t> m_madeFolders;  // output folders this run made, parents first
  std::vector<std::string> m_binarySkipped;  // in file order
  mutable WriteFallbacks m_writeFallbacks;   // shared by the run's writers, which learn by writing
  std::optional<RuleChanges> m_ruleChanges;  // under RunOptions::listUnchangingRules
  // Last, so that its thread looking at the inputs ends before the listing it reads goes.
  std::optional<RunManifest> m_record;
};

void Run::send(RunMessage message) {
  switch (message.kind) {
    case MessageKind::Error:
      ++m_report.errors;
      break;
    case MessageKind::Warning:
    case MessageKind::Advice:
      ++m_report.warnings;
      break;
    case MessageKind::ErrorCondition:
      m_report.errorConditions += message.more == 0 ? 1 : message.more;
      break;
    case MessageKind::Usage:
    case MessageKind::Notice:
      break;
  }
  m_observer.message(message);
}

bool Run::refuse(RunOutcome outcome, MessageKind kind, std::string text) {
  send(makeMessage(kind, std::move(text)));
  m_report.outcome = outcome;
  return false;
}

// Decided on the paths before anything is created.
bool Run::checkFolders() {
  const fs::path input(m_folders.input);
  const fs::path output(m_folders.output);
  std::error_code error;
  const fs::file_status inputStatus = fs::status(input, error);
  if (!fs::is_directory(inputStatus)) {
    return refuse(RunOutcome::Failed,
                  MessageKind::Error,
                  "cannot read input folder " + inQuotes(input) + ": " +
                      (fs::exists(inputStatus) ? "it is not a folder" : "no such folder"));
  }
  try {
    // Pages written into the input folder would replace inputs and be converted by the next run.
    if (resolvesToSameFolder(output, input)) {
      return refuse(RunOutcome::Refused, MessageKind::Usage, std::string(kSameFolderMessage));
    }
  } catch (const Error& e) {
    return refuse(RunOutcome::Failed, MessageKind::Error, e.what());
  }
  const fs::file_status outputStatus = fs::status(output, error);
  if (fs::exists(outputStatus) && !fs::is_directory(outputStatus)) {
    return refuse(RunOutcome::Failed,
                  MessageKind::Error,
                  "cannot use output folder " + inQuotes(output) + ": a file of that name exists");
  }
  return true;
}

// The rules file's SQLite companions, when it lies in the input folder (itself, or where it
// leads when a link).
void Run::dropRulesCompanions() {
  if (m_options.rulesFile.empty()) return;
  std::error_code ec;
  std::vector<fs::path> rulesFiles{fs::absolute(m_options.rulesFile, ec)};
  if (const fs::path target = fs::canonical(m_options.rulesFile, ec); !ec) {
    rulesFiles.push_back(target);
  }
  std::vector<std::string> names;
  for (const fs::path& file : rulesFiles) {
    if (!fs::equivalent(file.parent_path(), fs::path(m_folders.input), ec) || ec) continue;
    for (const std::string_view suffix : {"-wal", "-shm", "-journal"}) {
      names.push_back(file.filename().string() + std::string(suffix));
    }
  }
  if (names.empty()) return;
  std::erase_if(m_files, [this, &names](const InputFile& file) {
    return std::ranges::find(names, nameOf(file)) != names.end();
  });
}

bool Run::loadInputs() {
  try {
    m_listing = listInputFolder(m_folders.input, folderIdentity(m_folders.output));
  } catch (const Error& e) {
    return refuse(RunOutcome::Failed, MessageKind::Error, e.what());
  }
  dropRulesCompanions();
  m_report.filesListed = m_files.size();
  m_observer.progress(progressText(1, static_cast<long long>(m_files.size())));
  {
    // Views into the listing's texts, which stay where they are while page names are added.
    std::vector<std::string_view> names;
    names.reserve(m_files.size());
    for (const InputFile& file : m_files) names.push_back(nameOf(file));
    m_record->startLookingAtInputs(std::move(names));
  }
  try {
    if (!m_options.loadRules) throw Error("no rules database was given");
    m_rules = m_options.loadRules();
    applyLineEnds(m_rules);
    for (const std::string& warning : m_rules.warnings) {
      send(makeMessage(MessageKind::Warning, warning));
    }
    if (!listTree()) return false;
    UnreachableRules unreachable(m_rules);
    for (InputFile& file : m_files) {
      const FileTypeMatch type = m_rules.fileTypeOf(bareNameOf(nameOf(file)));
      const FileType* row = type.row;
      unreachable.sawFile(type);
      if (row != nullptr) file.type = static_cast<std::uint32_t>(row - m_rules.fileTypes.data());
      try {
        file.pageName = m_listing.texts.add(pagePathOf(nameOf(file), m_rules.options.pageNames));
      } catch (const Error& e) {
        throw Error("cannot list input folder " + inQuotes(m_folders.input) + ": " + e.what());
      }
    }
    for (std::string& warning : unreachable.warnings()) {
      send(makeMessage(MessageKind::Advice, std::move(warning)));
    }
    for (const std::uint32_t renamed : renameIndexNamedPages(m_listing, m_rules)) {
      const InputFile& file = m_files[renamed];
      const std::string name(nameOf(file));
      send(makeMessage(MessageKind::Warning,
                       "the page of " + inQuotes(name) + " is named " + inQuotes(pageNameOf(file)) +
                           ", since " +
                           inQuotes(std::string(folderOf(name)) + m_rules.settings.indexPageName) +
                           " is the name of the index page",
                       name));
    }
    findPageLinks();
    m_indexes.resize(m_listing.folders.size());
    if (m_indexes.size() == 1) m_indexes[0].reserve(m_files.size());
    m_indexNameHolders.assign(m_listing.folders.size(), PageClashes::kNone);
    planLinks();
    m_pages = PageClashes(
        m_files.size(),
        [this](std::uint32_t file) { return pageNameOf(m_files[file]); },
        m_rules.settings.indexPageName);
  } catch (const Error& e) {
    return refuse(RunOutcome::Failed, MessageKind::Error, e.what());
  }
  return true;
}

// A link to any file that becomes a page leads to that page, Markdown or not ("intro.txt" to its
// page); one to a binary file copied or left out stays as written. Only Markdown pages have
// links to rewrite: without them there is nothing to find.
void Run::findPageLinks() {
  m_markdownTypes = MarkdownTypes(m_rules.options.markdownTypes);
  if (m_markdownTypes.empty() || std::ranges::none_of(m_files, [this](const InputFile& file) {
        return isMarkdownPage(file);
      })) {
    return;
  }
  const bool binaryMatters = m_rules.options.binary != BinaryHandling::Convert;
  for (const InputFile& file : m_files) {
    if (binaryMatters && isBinaryInput(m_folders.input + std::string(nameOf(file)))) continue;
    m_pageLinks.add(std::string(nameOf(file)), std::string(pageNameOf(file)));
  }
}

void Run::planLinks() {
  if (!m_rules.options.placeholders) return;
  m_links = siteLinksOf(m_listing, m_rules, m_folders.input, m_options.separator);
}

// Under Subfolders=mirror the whole tree is listed, once the rules have said so; under skip the
// top folder's subfolders are counted in a notice.
bool Run::listTree() {
  const std::string& input = m_folders.input;
  if (m_rules.options.subfolders == SubfolderHandling::Skip) {
    if (const std::size_t count = m_listing.topSubfolders; count > 0) {
      send(makeMessage(MessageKind::Notice,
                       std::to_string(count) + (count == 1 ? " subfolder of " : " subfolders of ") +
                           inQuotes(input) + (count == 1 ? " was" : " were") +
                           " not read; set Subfolders=mirror to include them"));
    }
    return true;
  }
  // The early looks at the inputs were taken by the top folder's listing.
  m_record->forgetInputLooks();
  try {
    m_listing = TreeLister(input, folderIdentity(m_folders.output)).list();
  } catch (const Error& e) {
    return refuse(RunOutcome::Failed, MessageKind::Error, e.what());
  }
  for (std::string& why : m_listing.unreadable) sendError(std::move(why));
  for (const std::string& folder : m_listing.tooDeep) {
    send(makeMessage(MessageKind::Warning,
                     "the folders in " + inQuotes(folder) + " were not read: they lie more than " +
                         std::to_string(TreeLister::kMaxDepth) + " levels deep"));
  }
  if (const std::size_t count = m_listing.linkedFolders.size(); count > 0) {
    send(makeMessage(MessageKind::Notice,
                     std::to_string(count) + (count == 1 ? " link" : " links") +
                         " to a folder in " + inQuotes(input) + (count == 1 ? " was" : " were") +
                         " not followed: " + namesInQuotes(m_listing.linkedFolders)));
  }
  m_report.filesListed = m_files.size();
  m_observer.progress(progressText(1, static_cast<long long>(m_files.size())));
  return true;
}

// The folders of the tree that hold files, made in the output folder (parents first) where they
// are missing. One that cannot be made is an error; its files' pages then fail on their own.
void Run::makeOutputFolders() {
  for (std::size_t i = 1; i < m_listing.folders.size(); ++i) {
    const SiteFolder& folder = m_listing.folders[i];
    if (!folder.holdsFiles) continue;
    const std::string path = folder.path.substr(0, folder.path.size() - 1);
    if (::mkdirat(m_output->fd(), path.c_str(), 0777) == 0) {
      m_madeFolders.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    const int error = errno;
    struct stat status {};
    if (error == EEXIST &&
        ::fstatat(m_output->fd(), path.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(status.st_mode)) {
      continue;
    }
    sendError("cannot create output folder " + inQuotes(m_folders.output + folder.path) + ": " +
              (error == EEXIST ? std::string("a file of that name exists") : std::strerror(error)));
  }
}

// Creates, opens and locks the output folder. Once locked, no other run writes there, so the
// hidden temporary files in it were left by killed runs.
bool Run::openOutput() {
  if (m_options.dryRun) {
    openManifest();
    return true;
  }
  std::error_code error;
  fs::create_directories(fs::path(m_folders.output), error);
  if (error) {
    return refuse(
        RunOutcome::Failed,
        MessageKind::Error,
        "cannot create output folder " + inQuotes(m_folders.output) + ": " + error.message());
  }
  try {
    m_output = std::make_unique<OutputFolder>(fs::path(m_folders.output), m_folders.output);
    // The folder may have been swapped for a link since the paths were checked.
    if (m_output->isFolder(fs::path(m_folders.input))) {
      return refuse(RunOutcome::Refused, MessageKind::Usage, std::string(kSameFolderMessage));
    }
    const auto sayWaiting = [this] {
      m_record->forgetInputLooks();
      send(makeMessage(MessageKind::Notice,
                       "waiting for another run writing to " + inQuotes(m_folders.output)));
    };
    // A run stopped (SIGSTOP) or hung holds the lock for as long as it lives: say who that is.
    const auto sayStillWaiting = [this] {
      const std::optional<std::string> holder = m_output->lockHolder();
      std::string text = "still waiting for " + inQuotes(m_folders.output) + ", which " +
                         (holder ? *holder : std::string("another run")) + " holds";
      if (!m_options.howToStop.empty()) text += "; " + m_options.howToStop + " ends the wait";
      send(makeMessage(MessageKind::Notice, std::move(text)));
    };
    if (!m_output->lock(m_stop, sayWaiting, sayStillWaiting)) {
      m_report.outcome = RunOutcome::Stopped;
      return false;
    }
    m_output->removeLeftovers();
  } catch (const Error& e) {
    return refuse(RunOutcome::Failed, MessageKind::Error, e.what());
  }
  makeOutputFolders();
  openManifest();
  return true;
}

void Run::openManifest() {
  std::uint64_t hash = rulesHash(m_rules, m_folders.input, m_options.separator);
  m_record->open(m_output ? m_output->fd() : -1, m_files.size() + 1, hash);  // and the index page
  if (m_options.incremental && !m_options.dryRun && m_record->keeper() != nullptr) planReuse();
}

// A page is taken as it is when its name is its file's alone (no clash, not the index page's)
// and the manifest finds it unchanged, made from the same input under the same rules and frame.
void Run::planReuse() {
  std::vector<RunManifest::Page> pages;
  pages.reserve(m_files.size());
  for (const InputFile& file : m_files) pages.push_back({nameOf(file), pageNameOf(file)});
  const auto expected = [this](std::size_t i,
                               const ManifestEntry& entry) -> std::optional<std::uint64_t> {
    if (m_pages.isShared(static_cast<std::uint32_t>(i)) ||
        bareNameOf(pageNameOf(m_files[i])) == m_rules.settings.indexPageName) {
      return std::nullopt;
    }
    std::uint64_t hash =
        sourceHashOf(*m_record->rulesHash(), pageLinks(), isMarkdownPage(m_files[i]));
    if (m_links) {
      // The frame as it would be now; the date is the recorded input's, which the input must
      // still have for the page to be taken.
      PageContext context = pageContextOf(i, m_listing, *m_links);
      context.modified = dateOf(entry.source->modifiedNs);
      hash ^= contextHash(context);
    }
    return hash;
  };
  const std::vector<const ManifestEntry*> reuse = m_record->planReuse(pages, expected);
  for (std::size_t i = 0; i < m_files.size(); ++i) m_files[i].reuse = reuse[i];
}

Conversion Run::conversion() const {
  return Conversion{m_listing,
                    m_rules,
                    m_folders.input,
                    m_record->inputFd(),
                    m_folders.output,
                    m_stop,
                    m_options.dryRun,
                    m_record->rulesHash(),
                    m_options.dryRun ? longestNameIn(fs::path(m_folders.output)) : 0,
                    m_links ? &*m_links : nullptr,
                    &m_writeFallbacks,
                    pageLinks(),
                    pageLinks() != nullptr ? &m_markdownTypes : nullptr};
}

void Run::closeManifest(bool completed) {
  m_report.removedPages = m_record->close(completed, m_report);
  removeEmptiedFolders(m_report.removedPages);
}

void Run::finishFile(std::size_t index, FileOutcome& outcome) {
  const InputFile& file = m_files[index];
  if (outcome.error) {
    sendError(*outcome.error);
  } else if (outcome.binary) {
    finishBinary(file, outcome);
  } else if (m_options.dryRun) {
    addPage(index, outcome.title, outcome.modified);
  } else if (file.reuse) {
    addPage(index, outcome.title, outcome.modified);
    ++m_report.pagesReused;
    m_record->keeper()->kept(*file.reuse);
  } else if (outcome.page || outcome.named) {
    try {
      if (outcome.page) outcome.page->commit();
      addPage(index, outcome.title, outcome.modified);
      if (ManifestKeeper* manifest = m_record->keeper())
        manifest->wrote(pageNameOf(file), outcome.source);
    } catch (const Error& e) {
      sendError(e.what());
    }
  }
  outcome.page.reset();
  m_observer.progress(
      progressText(static_cast<long long>(index) + 1, static_cast<long long>(m_files.size())));
}

// A binary file has no page and no index entry: its copy is recorded as an output, a skipped one
// is named in the run's notice.
void Run::finishBinary(const InputFile& file, FileOutcome& outcome) {
  if (!outcome.page) {
    if (m_rules.options.binary == BinaryHandling::Skip) m_binarySkipped.emplace_back(nameOf(file));
    return;
  }
  try {
    outcome.page->commit();
    ++m_report.binaryCopied;
    if (ManifestKeeper* manifest = m_record->keeper()) manifest->wrote(nameOf(file));
  } catch (const Error& e) {
    sendError(e.what());
  }
}

void Run::sayBinarySkipped() {
  if (m_binarySkipped.empty()) return;
  const std::size_t count = m_binarySkipped.size();
  m_report.binarySkipped = count;
  send(makeMessage(MessageKind::Notice,
                   std::to_string(count) + (count == 1 ? " binary file of " : " binary files of ") +
                       inQuotes(m_folders.input) + (count == 1 ? " was" : " were") +
                       " skipped: " + namesInQuotes(m_binarySkipped)));
}

void Run::addPage(std::size_t index, const std::string& title, std::string_view modified) {
  const InputFile& file = m_files[index];
  const std::string name(nameOf(file));
  const std::string_view pageName = pageNameOf(file);
  if (const std::uint32_t earlier = m_pages.write(static_cast<std::uint32_t>(index));
      earlier != PageClashes::kNone) {
    send(makeMessage(MessageKind::Warning,
                     "the page " + inQuotes(pageName) + " of " + inQuotes(name) +
                         " replaces the page of " + inQuotes(nameOf(m_files[earlier])),
                     name));
    ++m_report.pagesReplaced;
  }
  const std::string_view bareName = bareNameOf(pageName);
  if (file.folder != 0 && bareName == m_rules.settings.indexPageName) {
    m_indexNameHolders[file.folder] = static_cast<std::uint32_t>(index);
  }
  const FileTypeMatch type = fileTypeOf(file, m_listing, m_rules);
  const std::string_view group =
      type.row ? std::string_view(type.row->groupId) : std::string_view();
  try {
    m_indexes[file.folder].add(group, bareName, title, bareNameOf(name), modified);
  } catch (const Error& e) {
    sendError("cannot list " + inQuotes(name) + " on the index page: " + e.what());
  }
  m_fileTypes.add(type);
  if (m_options.dryRun) {
    m_report.plannedPages.push_back(
        {name, std::string(pageName), type.ruleKey, std::string(group), title});
  }
  ++m_report.pagesWritten;
}

bool Run::convertSerially() {
  PageConverter converter(m_rules, m_options.errorConditionsShown);
  converter.setPageLinks(&m_pageLinks);
  converter.recordChanges(m_ruleChanges ? &*m_ruleChanges : nullptr);
  if (m_rules.options.subfolders == SubfolderHandling::Mirror) converter.titleFallsBackToName();
  AtomicFileWriter::Buffer pageBuffer;
  const MessageSink live = [this](RunMessage message) { send(std::move(message)); };
  const Conversion shared = conversion();
  for (std::size_t i = 0; i < m_files.size(); ++i) {
    if (m_stop.stop_requested()) return false;
    FileOutcome outcome;
    convertOne(converter, m_files[i], shared, live, pageBuffer, outcome);
    if (outcome.stopped) return false;
    finishFile(i, outcome);
  }
  return !m_stop.stop_requested();
}

// Workers convert files ahead, each into its unnamed or temporary page, and name the pages whose
// names are their files' alone; this thread finishes the files strictly in file order (messages,
// the naming of shared page names, index entry, manifest), so the output equals that of a serial
// run. Outcomes are held only for the files claimed and not yet finished.
bool Run::convertInParallel(OrderedWorkQueue::Limits limits) {
  const std::size_t ahead = OrderedWorkQueue::normalized(limits).ahead;
  std::vector<FileOutcome> outcomes(std::min(ahead, m_files.size()));
  std::vector<PageConverter> converters;
  converters.reserve(limits.workers);
  for (unsigned j = 0; j < limits.workers; ++j) {
    converters.emplace_back(m_rules, m_options.errorConditionsShown).setPageLinks(&m_pageLinks);
    converters.back().recordChanges(m_ruleChanges ? &*m_ruleChanges : nullptr);
    if (m_rules.options.subfolders == SubfolderHandling::Mirror) {
      converters.back().titleFallsBackToName();
    }
  }
  std::vector<AtomicFileWriter::Buffer> buffers(limits.workers);
  const std::vector<bool> nameAhead = pagesNamedByWorkers();
  const Conversion shared = conversion();
  const auto work = [&](unsigned worker, std::size_t index, const OrderedWorkQueue::Post& post) {
    const MessageSink hold = [&post](RunMessage message) {
      if (!post(std::move(message))) throw ConversionStopped{};
    };
    FileOutcome& outcome = outcomes[index % outcomes.size()];
    convertOne(converters[worker], m_files[index], shared, hold, buffers[worker], outcome);
    if (outcome.page && !outcome.binary && nameAhead[index] && !m_stop.stop_requested()) {
      namePage(outcome);
    }
  };
  std::size_t next = 0;
  bool stopped = false;
  {
    std::optional<OrderedWorkQueue> started;
    try {
      started.emplace(m_files.size(), limits, work);
    } catch (const std::system_error& e) {
      send(makeMessage(MessageKind::Warning,
                       "cannot start worker threads (" + e.code().message() +
                           "); the files are converted one at a time"));
      return convertSerially();
    }
    OrderedWorkQueue& queue = *started;
    if (queue.workersRefused() > 0) {
      const unsigned running = limits.workers - queue.workersRefused();
      send(makeMessage(MessageKind::Warning,
                       "cannot start " + std::to_string(queue.workersRefused()) + " of " +
                           std::to_string(limits.workers) + " worker threads (" + queue.refusal() +
                           "); the run goes on with " + std::to_string(running)));
    }
    const OrderedWorkQueue::Deliver deliver = [this](RunMessage message) {
      send(std::move(message));
    };
    for (; next < m_files.size(); ++next) {
      queue.await(next, deliver);
      FileOutcome& outcome = outcomes[next % outcomes.size()];
      if (outcome.stopped || m_stop.stop_requested()) {
        stopped = true;
        break;
      }
      finishFile(next, outcome);
      outcome = FileOutcome{};
    }
  }
  if (stopped) keepPagesNamedAhead(next, outcomes);
  return !stopped && !m_stop.stop_requested();
}

// Which files' pages a worker may name as soon as they are complete: those whose page name no
// other file shares and that the index page will not replace. A file system that ignores letter
// case (a Windows share, a casefolded folder) takes names that differ in case alone for one name,
// so such names count as shared too: the later file's page must stand there as well, not the one
// named last. Decided before the workers start, so that they only read it.
std::vector<bool> Run::pagesNamedByWorkers() const {
  struct Key {
    std::uint64_t key;
    std::uint32_t file;
    auto operator<=>(const Key&) const = default;
  };
  std::vector<Key> keys;
  keys.reserve(m_files.size());
  for (std::size_t i = 0; i < m_files.size(); ++i) {
    keys.push_back({looseNameKey(pageNameOf(m_files[i])), static_cast<std::uint32_t>(i)});
  }
  std::ranges::sort(keys);
  const std::uint64_t indexKey = looseNameKey(m_rules.settings.indexPageName);
  std::vector<bool> named(m_files.size());
  for (std::size_t at = 0; at < keys.size();) {
    std::size_t end = at + 1;
    while (end < keys.size() && keys[end].key == keys[at].key) ++end;
    const bool alone =
        end - at == 1 && looseNameKey(bareNameOf(pageNameOf(m_files[keys[at].file]))) != indexKey;
    for (; at < end; ++at) named[keys[at].file] = alone;
  }
  return named;
}

// On a worker. A page that cannot be named is its file's error, said in its turn as when it is
// named in file order.
void Run::namePage(FileOutcome& outcome) {
  try {
    outcome.page->commit();
    outcome.named = true;
  } catch (const Error& e) {
    outcome.error = e.what();
  }
  outcome.page.reset();
}

// Pages that workers named before the run stopped stand in the output folder like the finished
// ones: they are counted, and recorded in a kept manifest, so that the next run knows them as
// Loomwick's (for --clean to remove, for --incremental to take as they are). `next` is the first
// file not finished; only the files after it that fit in `outcomes` can have been claimed.
void Run::keepPagesNamedAhead(std::size_t next, std::vector<FileOutcome>& outcomes) {
  const std::size_t end = std::min(m_files.size(), next + outcomes.size());
  for (std::size_t i = next; i < end; ++i) {
    FileOutcome& outcome = outcomes[i % outcomes.size()];
    if (!outcome.named) continue;
    ++m_report.pagesWritten;
    if (ManifestKeeper* manifest = m_record->keeper())
      manifest->wrote(pageNameOf(m_files[i]), outcome.source);
  }
}

void Run::writeIndex() {
  for (std::string& warning : m_fileTypes.warnings(m_rules)) {
    send(makeMessage(MessageKind::Advice, std::move(warning)));
  }
  m_observer.progress(kCreatingIndexText);
  const std::string& name = m_rules.settings.indexPageName;
  if (!isBareFileName(name)) {
    sendError("the IndexPageName setting " + inQuotes(name) +
              " is not a plain file name; the index page was not written");
    return;
  }
  // A folder has an index page when pages stand in it or below it; the top always has one.
  // Folders come parents first, so they are decided from the last.
  m_hasPages.assign(m_listing.folders.size(), false);
  for (std::size_t i = m_listing.folders.size(); i-- > 0;) {
    if (m_indexes[i].size() > 0) m_hasPages[i] = true;
    if (m_hasPages[i] && i > 0) m_hasPages[m_listing.folders[i].parent] = true;
  }
  for (std::uint32_t folder = 0; folder < m_listing.folders.size(); ++folder) {
    if (folder == 0 || m_hasPages[folder]) writeIndexOf(folder);
  }
}

// The frame placeholders of a folder's index page: {path} is the folder's path as links to the
// index pages above it; {index}, {prev}, {next} and {modified} are empty, and so are {up} and
// {home} at the top, so that no index page links to itself.
PageContext Run::indexContextOf(std::uint32_t folder) const {
  const SiteLinks& links = *m_links;
  const SiteFolder& here = m_listing.folders[folder];
  const std::string page = here.path + links.indexPageName;
  PageContext context;
  context.file = escaped(links.indexPageName);
  std::vector<std::uint32_t> above;
  for (std::uint32_t at = folder; at != 0;) {
    at = m_listing.folders[at].parent;
    above.push_back(at);
  }
  for (auto at = above.rbegin(); at != above.rend(); ++at) {
    context.path += linkFrom(page,
                             m_listing.folders[*at].path + links.indexPageName,
                             folderTitle(m_listing, links, *at)) +
                    " / ";
  }
  context.path += folderTitle(m_listing, links, folder);
  if (folder != 0) {
    context.up = linkFrom(page,
                          m_listing.folders[here.parent].path + links.indexPageName,
                          folderTitle(m_listing, links, here.parent),
                          "up");
    context.home = linkFrom(page, links.indexPageName, links.topName, "home");
  }
  return context;
}

std::vector<std::string> Run::subfoldersWithPages(std::uint32_t folder) const {
  std::vector<std::string> names;
  for (const std::uint32_t sub : m_listing.folders[folder].subfolders) {
    if (!m_hasPages[sub]) continue;
    const std::string& path = m_listing.folders[sub].path;
    names.emplace_back(bareNameOf(std::string_view(path).substr(0, path.size() - 1)));
  }
  return names;
}

void Run::writeIndexOf(std::uint32_t folder) {
  const std::string name = m_listing.folders[folder].path + m_rules.settings.indexPageName;
  const std::uint32_t holder =
      folder == 0 ? m_pages.holderOfReserved() : m_indexNameHolders[folder];
  if (holder != PageClashes::kNone) {
    send(makeMessage(MessageKind::Warning,
                     "the index page " + inQuotes(name) + " replaces the page of " +
                         inQuotes(nameOf(m_files[holder]))));
    m_report.pagesReplacedByIndex += 1;
  }
  if (m_options.dryRun) {
    if (const auto error = nameTooLong(m_folders.output, name, longestNameIn(m_folders.output))) {
      sendError(*error);
      return;
    }
    if (folder == 0) m_report.plannedIndexPage = name;
    return;
  }
  const std::vector<std::string> subfolders = subfoldersWithPages(folder);
  PageContext context;
  std::string title;
  if (m_links) {
    title = folderTitle(m_listing, *m_links, folder);
    context = indexContextOf(folder);
  }
  const std::array<TemplateField, 9> fields = frameFields(context, title);
  const auto write = [&](LineSink& page) {
    page.setLineEnding(m_rules.options.lineEnds);
    writeIndexPage(
        m_indexes[folder],
        m_rules,
        page,
        subfolders,
        m_links ? std::span<const TemplateField>(fields) : std::span<const TemplateField>());
  };
  const fs::path path(m_folders.output + name);
  if (holder == PageClashes::kNone && indexPageUnchanged(name, write)) {
    if (folder == 0) m_report.indexPage = path;
    return;
  }
  try {
    AtomicFileWriter writer(path, nullptr, &m_writeFallbacks);
    write(writer);
    writer.commit();
    if (folder == 0) m_report.indexPage = path;
    if (ManifestKeeper* manifest = m_record->keeper()) manifest->wrote(name);
  } catch (const Error& e) {
    sendError(e.what());
  }
}

// An incremental run leaves an index page as it is when it would write the same bytes again and
// the file is still as the previous run wrote it.
bool Run::indexPageUnchanged(const std::string& name, const std::function<void(LineSink&)>& write) {
  ManifestKeeper* manifest = m_record->keeper();
  if (!m_options.incremental || manifest == nullptr) return false;
  const ManifestEntry* entry = manifest->previous(name);
  if (entry == nullptr ||
      !m_output->holdsLines(name, entry->written.size, entry->written.modifiedNs, write)) {
    return false;
  }
  manifest->kept(*entry);
  return true;
}

// A folder this run made for pages that did not come (its input folder became a file meanwhile,
// or each of its files failed) is not left behind empty; one that was there before is the user's.
void Run::removeUnfilledFolders() {
  for (auto made = m_madeFolders.rbegin(); made != m_madeFolders.rend(); ++made) {
    const std::string& path = m_listing.folders[*made].path;
    static_cast<void>(
        ::unlinkat(m_output->fd(), path.substr(0, path.size() - 1).c_str(), AT_REMOVEDIR));
  }
}

// After --clean, the folders that held only removed pages are removed too: only folders found
// empty, deepest first, never the output folder itself.
void Run::removeEmptiedFolders(const std::vector<std::string>& removed) {
  std::vector<std::string> folders;
  for (const std::string& name : removed) {
    for (std::string_view folder = folderOf(name); !folder.empty();
         folder = folderOf(folder.substr(0, folder.size() - 1))) {
      folders.emplace_back(folder);
    }
  }
  std::ranges::sort(folders, std::greater<>());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& folder : folders) {
    const std::string path = folder.substr(0, folder.size() - 1);
    if (::unlinkat(m_output->fd(), path.c_str(), AT_REMOVEDIR) == 0) {
      send(makeMessage(MessageKind::Notice, "removed " + inQuotes(folder)));
    }
  }
}

RunReport Run::run(const SessionFolders& folders) {
  m_folders = folders;
  m_record.emplace(
      RunManifest::Settings{m_options.keepManifest || m_options.clean || m_options.incremental,
                            m_options.clean,
                            m_options.incremental,
                            m_options.dryRun,
                            m_jobs},
      m_folders.input,
      m_folders.output,
      m_stop,
      [this](RunMessage message) { send(std::move(message)); });
  if (!checkFolders() || !loadInputs() || !openOutput()) return m_report;
  if (m_options.listUnchangingRules) m_ruleChanges.emplace(m_rules);
  // A page taken as it is costs no conversion: a re-run that converts one file or none starts no
  // workers, whose hand-over per file would cost more than the file.
  const auto toConvert = static_cast<std::size_t>(
      std::ranges::count_if(m_files, [](const InputFile& file) { return file.reuse == nullptr; }));
  const OrderedWorkQueue::Limits limits = parallelLimits(m_jobs, toConvert, openFileHeadroom());
  const bool finished = limits.workers > 1 ? convertInParallel(limits) : convertSerially();
  if (!finished) {
    closeManifest(false);
    m_report.outcome = RunOutcome::Stopped;
    return m_report;
  }
  sayBinarySkipped();
  writeIndex();
  removeUnfilledFolders();
  closeManifest(true);
  if (m_ruleChanges) {
    for (std::string& notice : m_ruleChanges->unchangedNotices(
             m_rules, m_report.pagesWritten - m_report.pagesReused, m_report.pagesReused)) {
      send(makeMessage(MessageKind::Notice, std::move(notice)));
    }
  }
  m_observer.progress(kFinishedText);
  m_report.outcome = RunOutcome::Completed;
  return m_report;
}

}  // namespace

RunReport runSession(const SessionFolders& folders, const RunOptions& options,
                     RunObserver& observer, std::stop_token stop) {
  return Run(options, observer, std::move(stop)).run(folders);
}

RunReport runSession(std::string_view sessionText, const RunOptions& options, RunObserver& observer,
                     std::stop_token stop) {
  const auto folders = splitSessionText(sessionText, options.separator);
  if (!folders) {
    RunMessage usage;
    usage.kind = MessageKind::Usage;
    usage.text = kMissingPathMessage;
    observer.message(usage);
    RunReport report;
    report.outcome = RunOutcome::Refused;
    return report;
  }
  return runSession(*folders, options, observer, std::move(stop));
}

bool isBinaryInput(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  std::array<char, kInputStartBytes> start{};
  const ssize_t got = ::pread(fd.get(), start.data(), start.size(), 0);
  return got > 0 && inspectInputStart(std::string_view(
                        start.data(), static_cast<std::size_t>(got))) == InputStart::Binary;
}

// The file's folder alone is listed, as a tree run lists it, with the folders above it: that is
// all a page's frame names, so a preview costs one folder's listing however large the tree.
PageContext runPageContextOf(const std::string& inputFolder, std::string_view name,
                             const Rules& rules) {
  const std::size_t cut = name.rfind('/');
  const std::string folderPath(cut == std::string_view::npos ? std::string_view()
                                                             : name.substr(0, cut + 1));
  const Listing listed = listInputFolder(inputFolder + folderPath, FolderIdentity{});
  Listing listing;
  std::uint32_t folder = 0;
  for (std::size_t at = 0; at < folderPath.size();) {
    const std::size_t end = folderPath.find('/', at) + 1;
    listing.folders.push_back({folderPath.substr(0, end), folder, {}, true});
    folder = static_cast<std::uint32_t>(listing.folders.size() - 1);
    at = end;
  }
  const auto add = [&](std::string_view fileName) {
    InputFile file;
    file.name = listing.texts.add(fileName);
    file.pageName = listing.texts.add(pagePathOf(fileName, rules.options.pageNames));
    file.folder = folder;
    const FileType* row = rules.fileTypeOf(bareNameOf(fileName)).row;
    if (row != nullptr) file.type = static_cast<std::uint32_t>(row - rules.fileTypes.data());
    listing.files.push_back(file);
  };
  for (const InputFile& file : listed.files) add(folderPath + std::string(listed.name(file)));
  const auto self = [&] {
    return std::ranges::find_if(listing.files,
                                [&](const InputFile& file) { return listing.name(file) == name; });
  };
  // A file a run would not list (a hidden one) is placed among the others as if it were.
  if (self() == listing.files.end()) {
    add(name);
    std::ranges::sort(listing.files, [&listing](const InputFile& a, const InputFile& b) {
      return listing.name(a) < listing.name(b);
    });
  }
  static_cast<void>(renameIndexNamedPages(listing, rules));
  const auto index = static_cast<std::size_t>(self() - listing.files.begin());
  const SiteLinks links = siteLinksOf(listing, rules, inputFolder, kNativeSeparator);
  PageContext context = pageContextOf(index, listing, links);
  context.modified = shownDate(listing.files[index],
                               listing,
                               rules,
                               links,
                               inputFolder,
                               modifiedDateAt(inputFolder + std::string(name)));
  return context;
}

}  // namespace loomwick::engine
