// Every record's descriptive names, which decode errors show: the record name
// and, for the array form, its field count as the server's format fixes it.
#include <string>

#include <gtest/gtest.h>

#include "records/activity_records.h"
#include "records/admin_maintenance_records.h"
#include "records/admin_records.h"
#include "records/admin_report_records.h"
#include "records/auth_records.h"
#include "records/build_records.h"
#include "records/collaboration_records.h"
#include "records/distribution_records.h"
#include "records/file_records.h"
#include "records/identity_records.h"
#include "records/snapshot_records.h"
#include "records/task_records.h"
#include "records/upload_records.h"
#include "workspace/snapshots.h"

namespace quarvane::records {
namespace {

// The two names of one record beside the text they are checked against, with the record's type
// gone, so that unrelated records can share one array and one loop.
struct NameCase {
  std::string name;
  // The wording a decode error shows when an array is too short, as in "invalid length 1, expected
  // struct TaskUser with 2 elements".
  std::string array_name;
  // The bare record name, one space, then "with" and the field count, such as "BoardInfo with 2".
  // The loop supplies the leading "struct " and the closing " elements", so neither belongs here.
  const char* expected;
};

// R appears in no parameter and cannot be deduced, so a caller has to spell it out, as in
// names<TaskUser>("TaskUser with 2"). The type and the text are given separately; a mismatched
// pair compiles and shows up as a failed comparison.
template <class R>
NameCase names(const char* expected) {
  // Filled by position: the first two members are both strings, so swapping them would still
  // compile and fail the comparisons below.
  return {json::record_name<R>(), json::record_array_name<R>(), expected};
}

// Takes records of two or more fields, because the loop puts the plural " elements" after every
// count. A record with one field goes in the test below instead.
TEST(RecordNames, EveryRecordNamesItselfAndItsFieldCount) {
  // The counts are written by hand and not computed from the records, so adding or dropping a
  // field fails here until the number is changed too. Optional fields count like the others:
  // TaskCardInfo reaches 18 with due_date and cover_attachment_id included. Records of the
  // workspace namespace appear without it, as in "FileSnapshot with 3".
  const NameCase kCases[] = {
      names<UserInfo>("UserInfo with 4"),
      names<LoginResponse>("LoginResponse with 3"),
      names<ServerInfo>("ServerInfo with 3"),
      names<ServerFileInfo>("ServerFileInfo with 9"),
      names<SyncChangeInfo>("SyncChangeInfo with 3"),
      names<ServerFileStatus>("ServerFileStatus with 6"),
      names<HistoryEntry>("HistoryEntry with 5"),
      names<HistoryFileEntry>("HistoryFileEntry with 4"),
      names<RepositoryInfo>("RepositoryInfo with 4"),
      names<CommitResult>("CommitResult with 3"),
      names<CommitRevisionInfo>("CommitRevisionInfo with 2"),
      names<ServerLockInfo>("ServerLockInfo with 7"),
      names<workspace::FileSnapshot>("FileSnapshot with 3"),
      names<SnapshotFileEntry>("SnapshotFileEntry with 3"),
      names<SyncedRevision>("SyncedRevision with 2"),
      names<SnapshotSyncedBody>("SnapshotSyncedBody with 2"),
      names<UploadStatus>("UploadStatus with 2"),
      names<UploadBuildResult>("UploadBuildResult with 3"),
      names<FileUploadState>("FileUploadState with 7"),
      names<Changelist>("Changelist with 5"),
      names<ReviewInfo>("ReviewInfo with 9"),
      names<CommentInfo>("CommentInfo with 10"),
      names<WatchEntry>("WatchEntry with 6"),
      names<WebhookInfo>("WebhookInfo with 12"),
      names<DistributionLinkInfo>("DistributionLinkInfo with 11"),
      names<PublishDistResult>("PublishDistResult with 5"),
      names<DistributionStatusInfo>("DistributionStatusInfo with 2"),
      names<PendingDistFile>("PendingDistFile with 5"),
      names<DistHistoryEntry>("DistHistoryEntry with 6"),
      names<TaskCardInfo>("TaskCardInfo with 18"),
      names<TaskUser>("TaskUser with 2"),
      names<TaskColumnInfo>("TaskColumnInfo with 5"),
      names<TaskCommentInfo>("TaskCommentInfo with 5"),
      names<AttachmentInfo>("AttachmentInfo with 5"),
      names<BoardInfo>("BoardInfo with 2"),
      names<AdminUserInfo>("AdminUserInfo with 7"),
      names<GroupInfo>("GroupInfo with 6"),
      names<GroupMemberInfo>("GroupMemberInfo with 5"),
      names<GroupWithMembers>("GroupWithMembers with 6"),
      names<AdminRepoInfo>("AdminRepoInfo with 7"),
      names<PermissionInfo>("PermissionInfo with 10"),
      names<SimpleUserInfo>("SimpleUserInfo with 2"),
      names<ValidationRule>("ValidationRule with 9"),
      names<BuildAccessInfo>("BuildAccessInfo with 8"),
      names<ProjectAdminInfo>("ProjectAdminInfo with 6"),
      names<BuildInfo>("BuildInfo with 11"),
      names<ProjectWithBuildsInfo>("ProjectWithBuildsInfo with 8"),
      names<PublishBuildResult>("PublishBuildResult with 5"),
      names<ManifestFile>("ManifestFile with 3"),
      names<EditorBinariesInfo>("EditorBinariesInfo with 9"),
      names<PluginBuild>("PluginBuild with 6"),
      names<PluginManifest>("PluginManifest with 3"),
      names<ActivityDashboard>("ActivityDashboard with 3"),
      names<RecentCheckin>("RecentCheckin with 5"),
      names<ActiveLockEntry>("ActiveLockEntry with 4"),
      names<ActiveUserEntry>("ActiveUserEntry with 3"),
      names<HeatmapEntry>("HeatmapEntry with 2"),
      names<CalendarEntry>("CalendarEntry with 2"),
      names<TimelineResponse>("TimelineResponse with 4"),
      names<TimelineCommit>("TimelineCommit with 6"),
      names<NotificationInfo>("NotificationInfo with 8"),
      names<LeadDashboard>("LeadDashboard with 6"),
      names<UserBreakdown>("UserBreakdown with 4"),
      names<ActivityReport>("ActivityReport with 7"),
      names<UserActivityReport>("UserActivityReport with 3"),
      names<LockActivityReport>("LockActivityReport with 2"),
      names<StorageMetrics>("StorageMetrics with 8"),
      names<LargestFile>("LargestFile with 3"),
      names<GrowthEntry>("GrowthEntry with 3"),
      names<ServerStats>("ServerStats with 5"),
      names<AdminLockInfo>("AdminLockInfo with 9"),
      names<TestPermissionResult>("TestPermissionResult with 7"),
      names<NotificationSettings>("NotificationSettings with 2"),
      names<CommitTemplate>("CommitTemplate with 3"),
      names<PaginatedAudit>("PaginatedAudit with 4"),
      names<AuditEntry>("AuditEntry with 8"),
      names<RepoFileInfo>("RepoFileInfo with 7"),
      names<GcResult>("GcResult with 5"),
      names<ObliterateResult>("ObliterateResult with 3"),
  };
  // The checks do not stop at a failure, so one run reports each wrong record, and the compared
  // strings themselves tell which record it is.
  for (const auto& c : kCases) {
    const std::string expected(c.expected);
    // Cuts at the first space: for "BoardInfo with 2" that is index 9, which leaves "BoardInfo".
    // An entry without a space would be taken whole as the name.
    const std::string record = expected.substr(0, expected.find(' '));
    EXPECT_EQ(c.name, "struct " + record);
    // Joins the uncut text, count included: "BoardInfo with 2" becomes "struct BoardInfo with 2
    // elements".
    EXPECT_EQ(c.array_name, "struct " + expected + " elements");
  }
}

// The records of one field name their array form in the singular.
TEST(RecordNames, OneFieldRecordsSayOneElement) {
  // Whole texts are compared here, since the loop above would ask for "1 elements". A second field
  // in one of these records changes its text to the plural, and its check then moves to the table.
  EXPECT_EQ(json::record_array_name<ChunkUploadResponse>(),
            "struct ChunkUploadResponse with 1 element");
  EXPECT_EQ(json::record_array_name<PublishBinariesResult>(),
            "struct PublishBinariesResult with 1 element");
  EXPECT_EQ(json::record_array_name<HeadCodeCommit>(), "struct HeadCodeCommit with 1 element");
  EXPECT_EQ(json::record_array_name<UnreadCount>(), "struct UnreadCount with 1 element");
  // The one field is `files`, the map from path to FileSnapshot.
  EXPECT_EQ(json::record_array_name<workspace::FileSnapshots>(),
            "struct FileSnapshots with 1 element");
}

}  // namespace
}  // namespace quarvane::records
