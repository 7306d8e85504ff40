// The JSON keys of the server's records, shared by the wire codec (reading)
// and the bridge (writing them on to the page).
#pragma once

#include <tuple>

#include "api/client.h"
#include "common/json_fields.h"

namespace kivrel::api {

using json_fields::Member;

// Each Member pairs a JSON key with the Collection field it fills when decoding and is read from
// when writing. Both directions use this one tuple, so renaming a key or adding an entry changes
// the wire format and the page's records together.
inline constexpr std::tuple kCollectionMembers{
    Member{"id", &Collection::ID},
    Member{"name", &Collection::Name},
    Member{"description", &Collection::Description},
    Member{"ownerId", &Collection::OwnerID},
    Member{"visibility", &Collection::Visibility},
    Member{"myRole", &Collection::MyRole},
    Member{"shareCount", &Collection::ShareCount},
    Member{"createdAt", &Collection::CreatedAt},
    Member{"updatedAt", &Collection::UpdatedAt},
};

// The FileInfo keys in the same form; a field missing from this tuple is neither read from the
// server nor passed on to the page.
inline constexpr std::tuple kFileInfoMembers{
    Member{"id", &FileInfo::ID},
    Member{"name", &FileInfo::Name},
    Member{"blobPath", &FileInfo::BlobPath},
    Member{"sizeBytes", &FileInfo::SizeBytes},
    Member{"contentType", &FileInfo::ContentType},
    Member{"status", &FileInfo::Status},
    Member{"collectionId", &FileInfo::CollectionID},
    Member{"collectionName", &FileInfo::CollectionName},
    Member{"createdAt", &FileInfo::CreatedAt},
    Member{"updatedAt", &FileInfo::UpdatedAt},
    Member{"lastIndexedAt", &FileInfo::LastIndexedAt},
};

// The JobInfo keys; the camel-case keys here differ from the snake-case keys of the metadata field
// below, so each tuple must match its own format.
inline constexpr std::tuple kJobInfoMembers{
    Member{"id", &JobInfo::ID},
    Member{"fileId", &JobInfo::FileID},
    Member{"action", &JobInfo::Action},
    Member{"status", &JobInfo::Status},
    Member{"errorMsg", &JobInfo::ErrorMsg},
    Member{"attemptNum", &JobInfo::AttemptNum},
    Member{"createdAt", &JobInfo::CreatedAt},
    Member{"startedAt", &JobInfo::StartedAt},
    Member{"completedAt", &JobInfo::CompletedAt},
};

// The "metadata" form field: these six keys in this order.
inline constexpr std::tuple kFileMetadataMembers{
    Member{"local_path", &FileMetadata::LocalPath},     Member{"source_type", &FileMetadata::SourceType},
    Member{"content_type", &FileMetadata::ContentType}, Member{"file_size", &FileMetadata::FileSize},
    Member{"created_date", &FileMetadata::CreatedDate}, Member{"last_modified", &FileMetadata::LastModified},
};

}  // namespace kivrel::api
