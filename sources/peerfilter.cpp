/*
 * Parses an allow list once into subnets and flags, then tests each peer against them. Mapped IPv4
 * addresses are reduced to plain IPv4 on both sides, so either notation in the list matches either
 * form of peer.
 */
#include "peerfilter.h"

namespace {

// IPv4 peers of a dual-stack socket arrive as ::ffff:a.b.c.d; compare them
// as plain IPv4 so that "10.0.0.0/8" matches them.
QHostAddress plainAddress(const QHostAddress& address) {
  bool isV4 = false;
  const quint32 v4 = address.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4) : address;
}

}  // namespace

t_peerFilter::t_peerFilter(const QString& allowList) {
  const QStringList entries = allowList.split(QLatin1Char(','), Qt::SkipEmptyParts);
  for (const QString& raw : entries) {
    const QString entry = raw.trimmed();
    if (entry.isEmpty()) continue;
    if (entry == QLatin1String("*")) {
      anyPeer = true;
      continue;
    }
    QPair<QHostAddress, int> subnet;
    if (entry.contains(QLatin1Char('/'))) {
      subnet = QHostAddress::parseSubnet(entry);
    } else {
      const QHostAddress address(entry);
      if (!address.isNull())
        subnet = {address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
    }
    if (subnet.first.isNull()) {
      invalidList.append(entry);
      continue;
    }
    if (subnet.first.protocol() == QAbstractSocket::IPv6Protocol && subnet.second >= 96) {
      const QHostAddress v4 = plainAddress(subnet.first);  // ::ffff:a.b.c.d/n
      if (v4.protocol() == QAbstractSocket::IPv4Protocol) subnet = {v4, subnet.second - 96};
    }
    allowedSubnets.push_back(subnet);
  }
  // A list with only invalid entries does not fall back to loopback; it admits nobody.
  loopbackOnly = !anyPeer && allowedSubnets.empty() && invalidList.isEmpty();
}

bool t_peerFilter::allows(const QHostAddress& peer) const {
  // A null address is refused even when the list holds "*".
  if (peer.isNull()) return false;
  if (anyPeer) return true;
  const QHostAddress address = plainAddress(peer);
  if (loopbackOnly) return address.isLoopback();
  for (const auto& subnet : allowedSubnets)
    if (address.isInSubnet(subnet)) return true;
  return false;
}
