#pragma once
// The records and choices that travel as command arguments, by their JSON
// shape: the keys in declaration order (also the order of a record's array
// form), which keys may be left out, and how strictly a record is read. The
// owning module's reader gives the typed value (Read<Record, reader> in a row).
#include "lib/commands/row.hpp"

namespace velun_lib::commands::records {

using enum UnknownKeys;
using enum Form;

using Privacy = Choice<"Privacy", "standard", "private", "vault">;
using ContentLanguage = Choice<"ContentLanguage", "pl", "en">;

using Request = Record<"Request", Skip, ObjectOrArray, field<"url", Text>, field<"method", Text>,
                       field<"headers", TextMap>, optional_field<"body", Text>, field<"timeoutMs", Integer>>;

using SourceIdentity =
    Record<"SourceIdentity", Skip, ObjectOrArray, defaulted_field<"assistant", Boolean>, field<"size", Integer>,
           field<"device", Text>, field<"inode", Text>, field<"modified", Text>, field<"changed", Text>>;
using UploadSource = Record<"UploadSource", Skip, ObjectOrArray, field<"path", Text>, field<"identity", SourceIdentity>>;
using UploadTarget = Record<"UploadTarget", Skip, ObjectOrArray, field<"url", Text>, defaulted_field<"headers", TextMap>>;

using DownloadProtection =
    Record<"DownloadProtection", Skip, ObjectOrArray, field<"userId", Text>, field<"fileId", Text>>;
using DownloadDestination =
    Record<"DownloadDestination", Skip, ObjectOrArray, field<"protection", DownloadProtection>,
           field<"fileName", Text>, field<"expectedSize", Integer>, optional_field<"relativeDirectory", List<Text>>>;
using DownloadEncryption = Record<"DownloadEncryption", Skip, ObjectOrArray, field<"userId", Text>,
                                  field<"contentId", Text>, field<"wrappedKey", Text>>;
using DownloadInfo = Record<"DownloadInfo", Refuse, ObjectOrArray, field<"url", Text>, defaulted_field<"userId", Text>,
                            optional_field<"encryption", DownloadEncryption>>;
using DragItem = Record<"DragItem", Refuse, ObjectOrArray, field<"transferId", Text>, field<"fileId", Text>,
                        field<"name", Text>, field<"size", Integer>, field<"encrypted", Boolean>>;

using QueuedUpload = Record<"QueuedUpload", Skip, ObjectOrArray, field<"path", Text>, field<"name", Text>,
                            optional_field<"folderId", Text>, field<"archive", Boolean>, field<"encrypted", Boolean>>;
using VersionIntent =
    Record<"VersionIntent", Refuse, ObjectOrArray, field<"fileId", Text>, field<"expectedCurrentVersionId", Text>,
           field<"requestId", Text>, optional_field<"sourceVersionId", Text>, field<"processingAllowed", Boolean>>;
using ScanIntent = Record<"ScanIntent", Skip, ObjectOrArray, field<"id", Text>, field<"paths", List<Text>>,
                          optional_field<"target", Any>, field<"archive", Boolean>>;
using JournalUpload =
    Record<"JournalUpload", Refuse, ObjectOrArray, field<"fileId", Text>, optional_field<"contentId", Text>,
           field<"method", Text>, field<"encrypted", Boolean>, optional_field<"partSize", Integer>,
           optional_field<"partCount", Integer>>;
using JournalPart = Record<"JournalPart", Refuse, ObjectOrArray, field<"partNumber", Integer>, field<"etag", Text>>;
using JournalRecord =
    Record<"JournalRecord", Refuse, ObjectOrArray, optional_field<"versionIntent", VersionIntent>,
           optional_field<"ownedVersionSource", Boolean>, optional_field<"queued", Boolean>,
           optional_field<"queuedId", Text>, field<"upload", JournalUpload>, field<"path", Text>, field<"name", Text>,
           field<"identity", SourceIdentity>, optional_field<"folderId", Text>, field<"archive", Boolean>,
           field<"parts", List<JournalPart>>, field<"sourcePath", Text>, field<"sourceIdentity", SourceIdentity>,
           optional_field<"wrappedKey", Text>>;

using Filters = Record<"Filters", Refuse, ObjectOrArray, defaulted_field<"nameContains", Text>,
                       defaulted_field<"extensions", Text>, defaulted_field<"minSize", Text>,
                       defaulted_field<"maxSize", Text>, defaulted_field<"modifiedBefore", Text>,
                       defaulted_field<"modifiedAfter", Text>>;
using Stamp = Record<"Stamp", Skip, ObjectOrArray, field<"size", Integer>, field<"modified", Text>,
                     field<"identity", Text>>;
using Mutation =
    Tagged<"Mutation", "kind", variant<"upload_project", field<"path", Text>>,
           variant<"tags", field<"path", Text>, field<"before", List<Text>>, field<"after", List<Text>>>,
           variant<"move", field<"path", Text>, field<"destination", Text>>,
           variant<"rename", field<"path", Text>, field<"name", Text>, defaulted_field<"change_extension", Boolean>>,
           variant<"create", field<"parent", Text>, field<"name", Text>>,
           variant<"trash", field<"path", Text>, field<"verified", Boolean>, field<"second_confirmation", Boolean>>>;
using SourceImport = Record<"SourceImport", Refuse, ObjectOrArray, field<"fileId", Text>, field<"path", Text>>;
using SourceUpdate = Record<"SourceUpdate", Refuse, ObjectOrArray, field<"fileId", Text>, field<"privacyLevel", Privacy>>;

using FileMenuLabels =
    Record<"FileMenuLabels", Skip, ObjectOrArray, defaulted_field<"title", Text>, defaulted_field<"view", Text>,
           defaulted_field<"askAi", Text>, defaulted_field<"newConversation", Text>,
           defaulted_field<"newFolder", Text>, defaulted_field<"uploadFiles", Text>,
           defaulted_field<"uploadFolder", Text>, defaulted_field<"open", Text>, defaulted_field<"download", Text>,
           defaulted_field<"share", Text>, defaulted_field<"versionHistory", Text>,
           defaulted_field<"uploadNewerVersion", Text>, defaulted_field<"rename", Text>,
           defaulted_field<"describe", Text>, defaulted_field<"properties", Text>, defaulted_field<"move", Text>,
           defaulted_field<"protect", Text>, defaulted_field<"unprotect", Text>, defaulted_field<"trash", Text>,
           defaulted_field<"restore", Text>, defaulted_field<"emptyTrash", Text>, defaulted_field<"search", Text>,
           defaulted_field<"refresh", Text>, defaulted_field<"back", Text>, defaulted_field<"forward", Text>,
           defaulted_field<"parent", Text>>;
using MenuLabels =
    Record<"MenuLabels", Skip, ObjectOrArray, field<"assistant", Text>, field<"hide", Text>,
           field<"hideOthers", Text>, field<"showAll", Text>, field<"edit", Text>, field<"undo", Text>,
           field<"redo", Text>, field<"cut", Text>, field<"copy", Text>, field<"paste", Text>,
           field<"selectAll", Text>, field<"window", Text>, field<"minimize", Text>, field<"closeWindow", Text>,
           optional_field<"file", FileMenuLabels>>;
using Labels = Record<"Labels", Skip, ObjectOrArray, field<"assistant", Text>, field<"uploadFiles", Text>,
                      field<"uploadFolder", Text>, field<"idle", Text>, field<"open", Text>, field<"quit", Text>,
                      field<"menu", MenuLabels>>;
using ItemState = Record<"ItemState", Skip, ObjectOrArray, field<"id", Text>, field<"enabled", Boolean>,
                         optional_field<"text", Text>>;
using Notice = Record<"Notice", Skip, ObjectOrArray, field<"conversationId", Text>, field<"title", Text>,
                      field<"body", Text>>;
using PanelState =
    Record<"PanelState", Skip, ObjectOrArray, defaulted_field<"open", Boolean>, defaulted_field<"width", Number>>;

}  // namespace velun_lib::commands::records
