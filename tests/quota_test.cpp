// The arithmetic of quotas on POSIX: what the user's, the group's and the
// project's block quotas leave of a volume's free bytes, and the total that
// the binding one makes of the volume's.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// Unsigned, so products such as 10 * mib have the type of the limits and usage in a reading;
// volume figures are signed, hence the casts where the two meet.
const uint64_t mib = 1 << 20;
// A fixed clock passed into the weighing, so that rows can place a grace time exactly one second
// before, at, or after it.
const int64_t now = 1800000000;
const int64_t volume_free = 50LL << 30;
const int64_t volume_total = 100LL << 30;

const posix_quota_reading off = {PLAT_QUOTA_OFF, 0, 0, 0, 0};
const posix_quota_reading unsupported = {PLAT_QUOTA_UNSUPPORTED, 0, 0, 0, 0};
const posix_quota_reading unreadable = {PLAT_QUOTA_UNREADABLE, 0, 0, 0, 0};
// Both limits are zero, which means no limit: the 3 MiB in use must not count against the caller.
const posix_quota_reading no_limit = {PLAT_QUOTA_NO_LIMIT, 0, 0, 3 * mib, 0};

// The state goes in as PLAT_QUOTA_NO_LIMIT even though a limit is set; the weighing itself turns
// it into binds or leaves-more from the numbers.
posix_quota_reading hard(uint64_t limit, uint64_t used)
{
    return {PLAT_QUOTA_NO_LIMIT, limit, 0, used, 0};
}

// A hard_limit of 0 leaves the soft limit standing alone, and a grace_end of 0 means that no grace
// time is set, not one that ended long ago.
posix_quota_reading soft(uint64_t hard_limit, uint64_t soft_limit, uint64_t used, int64_t grace_end)
{
    return {PLAT_QUOTA_NO_LIMIT, hard_limit, soft_limit, used, grace_end};
}

// One case: three readings in, then the expected figures and the expected state of each kind.
struct weighing {
    const char* name;
    posix_quota_reading user, group, project;
    int64_t free_bytes, total_bytes;  // as the answer gives them
    int user_state, group_state, project_state;
};

TEST(Quotas, LeastOfTheVolumeAndEveryQuotaThatBinds)
{
    const int64_t v = volume_free, t = volume_total;
    const int off_ = PLAT_QUOTA_OFF, none = PLAT_QUOTA_NO_LIMIT, more = PLAT_QUOTA_LEAVES_MORE,
              binds = PLAT_QUOTA_BINDS;
    // Room is the limit less the usage, never below 0, and the binding limit becomes the total
    // unless the volume is smaller. With 7 MiB used under hard 10 and soft 5, a running grace time
    // leaves 10 - 7 = 3 of 10; once it ends, 0 of 5. A tie binds: 60 - 10 GiB equals the volume's
    // 50. Of two quotas the tighter binds: the user's 10 - 4 = 6 MiB yields to the group's 8 - 6 =
    // 2, so the user's reads leaves-more although it is below the volume's free bytes.
    const weighing rows[] = {
        {"quotas off", off, off, off, v, t, off_, off_, off_},
        {"no quota here", unsupported, unsupported, unsupported, v, t, PLAT_QUOTA_UNSUPPORTED,
         PLAT_QUOTA_UNSUPPORTED, PLAT_QUOTA_UNSUPPORTED},
        {"enforced, no limit for the caller", no_limit, no_limit, off, v, t, none, none, off_},
        {"hard limit", hard(10 * mib, 4 * mib), no_limit, off, 6 * mib, 10 * mib, binds, none, off_},
        {"hard limit reached", hard(10 * mib, 10 * mib), off, off, 0, 10 * mib, binds, off_, off_},
        {"usage past the hard limit is no negative room", hard(10 * mib, 12 * mib), off, off, 0, 10 * mib, binds,
         off_, off_},
        {"soft limit within its grace time", soft(10 * mib, 5 * mib, 7 * mib, now + 1), off, off, 3 * mib,
         10 * mib, binds, off_, off_},
        {"soft limit past its grace time", soft(10 * mib, 5 * mib, 7 * mib, now - 1), off, off, 0, 5 * mib, binds,
         off_, off_},
        {"the grace time ends at its second", soft(10 * mib, 5 * mib, 7 * mib, now), off, off, 0, 5 * mib, binds,
         off_, off_},
        {"soft limit alone, not exceeded", soft(0, 5 * mib, 4 * mib, 0), off, off, v, t, more, off_, off_},
        {"soft limit exceeded, no grace time set", soft(0, 5 * mib, 6 * mib, 0), off, off, v, t, more, off_, off_},
        {"a quota that leaves more than the volume", hard(1LL << 40, 0), off, off, v, t, more, off_, off_},
        {"a quota that leaves what the volume has binds", hard(60LL << 30, 10LL << 30), off, off, v, 60LL << 30,
         binds, off_, off_},
        {"a limit above the volume's size keeps its size", hard(1LL << 40, (1LL << 40) - mib), off, off, mib, t,
         binds, off_, off_},
        {"the group leaves less than the user", hard(10 * mib, 4 * mib), hard(8 * mib, 6 * mib), off, 2 * mib,
         8 * mib, more, binds, off_},
        {"the user leaves less than the group", hard(10 * mib, 9 * mib), hard(8 * mib, 6 * mib), off, mib, 10 * mib,
         binds, more, off_},
        {"the project leaves least", hard(10 * mib, 0), unreadable, hard(3 * mib, mib), 2 * mib, 3 * mib, more,
         PLAT_QUOTA_UNREADABLE, binds},
        {"a project the file system applies itself", no_limit, no_limit,
         {PLAT_QUOTA_IN_FIGURES, 0, 0, 0, 0}, v, t, none, none, PLAT_QUOTA_IN_FIGURES},
    };
    for (const weighing& row : rows) {
        // The order user, group, project must match the kinds by which the states are read back
        // below.
        posix_quota_reading readings[PLAT_QUOTA_KINDS] = {row.user, row.group, row.project};
        // Holds the volume's free and total bytes going in and the answer coming out, so each row
        // needs a fresh pair.
        int64_t figures[2] = {v, t};
        // The three states come back in one int, which posix_quota_state takes apart by kind.
        int packed = posix_weigh_quotas(readings, now, figures);
        EXPECT_EQ(row.free_bytes, figures[0]) << row.name;
        EXPECT_EQ(row.total_bytes, figures[1]) << row.name;
        EXPECT_EQ(row.user_state, posix_quota_state(packed, PLAT_QUOTA_USER)) << row.name;
        EXPECT_EQ(row.group_state, posix_quota_state(packed, PLAT_QUOTA_GROUP)) << row.name;
        EXPECT_EQ(row.project_state, posix_quota_state(packed, PLAT_QUOTA_PROJECT)) << row.name;
    }
}

// A volume whose figures are already below a quota's keeps them, and the
// quota is weighed against what the volume leaves, not its size.
TEST(Quotas, AFullVolumeIsNotRaisedByItsQuota)
{
    // The quota would leave 10 MiB, but the volume has 1 MiB free of 4, so both figures must come
    // back unchanged.
    posix_quota_reading readings[PLAT_QUOTA_KINDS] = {hard(10 * mib, 0), off, off};
    int64_t figures[2] = {(int64_t)mib, (int64_t)(4 * mib)};
    int packed = posix_weigh_quotas(readings, now, figures);
    EXPECT_EQ((int64_t)mib, figures[0]);
    EXPECT_EQ((int64_t)(4 * mib), figures[1]);
    EXPECT_EQ(PLAT_QUOTA_LEAVES_MORE, posix_quota_state(packed, PLAT_QUOTA_USER));
}

// Where this machine's kernel keeps no quotas or the volume has them off,
// the answer is the volume's, and says why.
TEST(Quotas, TheRealAnswerTellsHowTheQuotasStood)
{
    int64_t free_bytes = 0, total_bytes = 0;
    // Stops the test on failure, since the states read next belong to this call.
    ASSERT_EQ(PLAT_OK, plat_volume_space("/", &free_bytes, &total_bytes));
    for (int kind = 0; kind < PLAT_QUOTA_KINDS; kind++) {
        int state = plat_quota_state(kind);
        // The state depends on the machine running the test, so a range is checked; this relies on
        // the numeric order of the constants.
        EXPECT_TRUE(state >= PLAT_QUOTA_UNSUPPORTED && state <= PLAT_QUOTA_BINDS) << kind << ": " << state;
    }
    // Follows a successful call on purpose: a failed one must clear the states, or those of "/"
    // would still be reported.
    EXPECT_EQ(PLAT_NOT_FOUND, plat_volume_space("/no/such/place/at/all", &free_bytes, &total_bytes));
    for (int kind = 0; kind < PLAT_QUOTA_KINDS; kind++)
        EXPECT_EQ(PLAT_QUOTA_NOT_ASKED, plat_quota_state(kind)) << kind;
}

}  // namespace
