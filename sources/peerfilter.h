#pragma once

// Which peers may feed the clock and orbit port. Anybody who can reach the
// port could otherwise push false orbits that are then broadcast to every
// user of the corrections, so by default only loopback peers are accepted.

#include <QHostAddress>
#include <QPair>
#include <QString>
#include <QStringList>
#include <vector>

class t_peerFilter {
 public:
  // allowList: comma-separated addresses ("192.168.1.20", "::1") or CIDR
  // subnets ("10.0.0.0/8"), or "*" for any peer. Empty: loopback only.
  // Entries that are neither are collected in invalidEntries and match
  // nothing, so a mistyped list never opens the port wider than intended.
  explicit t_peerFilter(const QString& allowList = QString());

  bool allows(const QHostAddress& peer) const;
  const QStringList& invalidEntries() const { return invalidList; }

 private:
  bool anyPeer{};
  bool loopbackOnly{};
  std::vector<QPair<QHostAddress, int>> allowedSubnets;  // address, prefix length
  QStringList invalidList;
};
