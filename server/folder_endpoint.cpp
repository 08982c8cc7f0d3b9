/*
 * Answers a folder query in two steps: folderReply settles and checks the path on the calling
 * thread, then returns a deferred reply whose start queues list() and whose finish turns the
 * result into JSON. Both hold the same Listing through a shared_ptr. The worker fills it before
 * calling done, and finish reads it only afterwards, so it has no lock.
 */
#include "routes.h"

#include "library/audio_files.h"
#include "library/blocking_pool.h"
#include "library/platform.h"
#include "player/json_escape.h"
#include "player/track_search.h"
#include "player/utf8.h"

#include <algorithm>
#include <memory>
#include <sstream>

// GET /api/folders?path=FOLDER: the folders inside one folder, for the control panel to choose a library
// by browsing. Only folder names and a count of audio files are told, to this user's own processes
// (request_guard.cpp); hidden folders are left out. Listed on a file thread: a network folder may take
// its time.

namespace {

constexpr size_t kMaxFolders = 5000;

// The text goes into the JSON unescaped, so callers must pass one without quotes or backslashes.
HttpResponse folderError(int status, const char *error)
{
	HttpResponse res;
	res.status = status;
	res.setContent(std::string("{\"error\":\"") + error + "\"}", kJsonContentType);
	return res;
}

std::string quoted(const std::string &text)
{
	// File names need not be valid UTF-8, but JSON must be, hence validUtf8 before the escaping.
	return "\"" + jsonEscape(validUtf8(text)) + "\"";
}

struct Listing
{
	// Stays false until list() reaches its end, so a listing that failed or never ran gives a 404.
	bool ok = false;
	std::string path, parent;
	std::vector<std::string> folders; // names
	size_t audioFiles = 0;
};

Listing list(const std::string &folder)
{
	Listing out;
	// "/music/rock/" has an empty last name and becomes "/music/rock"; a root such as "/" has one
	// too, but is kept.
	std::filesystem::path p = pathFromUtf8(folder).lexically_normal();
	if (p.has_filename() == false && p != p.root_path())
		p = p.parent_path(); // a trailing separator
	out.path = pathToUtf8(p);
	// At a root the parent stays empty, which listingJson writes as null.
	if (p != p.root_path())
		out.parent = pathToUtf8(p.parent_path());
	std::vector<FolderChild> children;
	// An exception leaving here would skip done(), and the request would never be resumed.
	try {
		if (!listFolder(out.path, children))
			return out;
	} catch (const std::exception &) {
		return out;
	}
	for (const FolderChild &c : children) {
		if (c.name.empty() || c.name[0] == '.')
			continue;
		if (c.type == std::filesystem::file_type::directory && out.folders.size() < kMaxFolders)
			out.folders.push_back(c.name);
		else if (c.type == std::filesystem::file_type::regular && isAudioFileName(c.name))
			out.audioFiles++;
	}
	std::sort(out.folders.begin(), out.folders.end(), [](const std::string &a, const std::string &b) {
		// Names that fold alike fall back to their raw bytes, which keeps the order definite.
		const std::string fa = foldForSearch(a), fb = foldForSearch(b);
		return fa != fb ? fa < fb : a < b;
	});
	out.ok = true;
	return out;
}

std::string listingJson(const Listing &l)
{
	std::ostringstream out;
	out << "{\"path\":" << quoted(l.path) << ",\"parent\":" << (l.parent.empty() ? "null" : quoted(l.parent))
	    << ",\"folders\":[";
	const std::filesystem::path base = pathFromUtf8(l.path);
	for (size_t i = 0; i < l.folders.size(); i++)
		out << (i ? "," : "") << "{\"name\":" << quoted(l.folders[i])
		    << ",\"path\":" << quoted(pathToUtf8(base / pathFromUtf8(l.folders[i]))) << '}';
	out << "],\"audioFiles\":" << l.audioFiles << ",\"home\":" << quoted(homeFolder()) << ",\"roots\":[";
	const std::vector<std::string> roots = fileSystemRoots();
	for (size_t i = 0; i < roots.size(); i++)
		out << (i ? "," : "") << quoted(roots[i]);
	out << "]}";
	return out.str();
}

} // namespace

Reply folderReply(BlockingPool &files, const HttpRequest &req)
{
	std::string folder;
	if (!queryValue(req.query, "path", folder) || folder.empty())
		folder = homeFolder();
	if (folder.empty())
		folder = fileSystemRoots().front();
	// A relative path would depend on the process's working directory.
	if (folder.find('\0') != std::string::npos || !pathFromUtf8(folder).is_absolute())
		return folderError(400, "path must be a folder's full path");
	auto listing = std::make_shared<Listing>();
	DeferredReply deferred;
	deferred.start = [&files, folder, listing](std::function<void()> done) {
		// A refused submit still calls done, so the client gets its answer.
		if (!files.submit([folder, listing, done] {
			    *listing = list(folder);
			    done();
		    }))
			done();
	};
	deferred.finish = [listing](HttpResponse &res) {
		if (!listing->ok) {
			res = folderError(404, "That folder cannot be listed");
			return;
		}
		res.setContent(listingJson(*listing), kJsonContentType);
	};
	return deferred;
}
