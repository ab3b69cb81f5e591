// Everything a link started on the project would refuse in its Link.json,
// found at once: `run` refuses the file with these messages, `check` lists
// them at their lines. One review, so the two can never disagree.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "link/LinkFile.h"

namespace q42::link {

// The variables the project declares (Project.json); null when they are not known.
using Declared = const std::set<std::string>*;

struct LinkReview {
  std::optional<LinkFile> file;     // nullopt: no Link.json, or one that cannot be read at all
  std::vector<std::string> errors;  // each "Link.json: ENTRY: what is wrong"
};

// What the file's loader and every channel's register map refuse, and beyond
// them: a broker host that is no host name; a file (password_file, ca_file,
// cert_file, key_file) that is no regular file inside the project; a CA file on
// plain mqtt://; a certificate without its key; a topic that is a machine's
// $state topic, starts with $, is another variable's topic or its /set topic;
// a variable the project does not declare; a poll cycle not shorter than
// stale_after_ms (the link would show as lost between two polls).
LinkReview ReviewLinkFile(const std::filesystem::path& project, Declared declared);

// The link file a link starts on: LinkError carrying every error of the review.
std::optional<LinkFile> LoadReviewedLinkFile(const std::filesystem::path& project, Declared declared);

// A file the link file names, resolved inside the project: its path, or
// LinkError "Link.json: ENTRY: ..." when it leads outside or is no regular file.
std::string ProjectFile(const std::filesystem::path& project, const std::string& name,
                        const std::string& entry);

// The topic of each variable of `channel` in `variables` under `prefix`, by
// name: the override of `settings` (may be null) or the default mapping; one
// without either is left out.
std::vector<std::pair<std::string, std::string>> ChannelTopics(const std::string& channel,
                                                               const std::string& prefix,
                                                               const MqttSettings* settings,
                                                               const std::set<std::string>& variables);

}  // namespace q42::link
