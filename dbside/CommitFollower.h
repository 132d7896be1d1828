// Follows the transactions whose commit triggers handed over their id, inside
// the UDR module: a thread per database waits, on a connection of its own,
// until each transaction has ended, reads the changes it recorded in
// VEXA_PENDING once they are committed and hands them on, in the order the
// transactions were handed over, then deletes them. A commit costs its writer
// the hand-over alone; a transaction that rolls back (or whose commit fails)
// leaves no rows to report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dbside/DbNotifier.h"

namespace Firebird {
class IMaster;
}

namespace vexa {

using TReportChanges = std::function<void(const std::vector<TDbChange>&)>;

// Called by the commit trigger of transaction transID in database; never
// waits for the database or the notify server. report gets each committed
// transaction's changes on the database's thread.
void FollowCommit(Firebird::IMaster* master, const std::string& database, int64_t transID,
                  const TReportChanges& report);

}  // namespace vexa
