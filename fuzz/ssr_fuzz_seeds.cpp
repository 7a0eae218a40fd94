// Writes encoder output as seed files for the decoder fuzzer:
//   ssr_fuzz_seeds FOLDER

#include <cstdio>
#include <string>

#include "encoder.h"
#include "standard.h"

namespace {

// Derives a distinct but repeatable satellite from id and scale. A negative scale flips the signs
// of the scaled fields, while the fixed rates stay the same. With id 31 and scale 31, iod is 94
// and radial 38.254 m.
void fill(SsrSatCorrection& s, int id, double scale) {
  s.id = id;
  s.iod = 3 * id + 1;
  s.radial = 1.234 * scale;
  s.alongTrack = -2.5 * scale;
  s.crossTrack = 0.75 * scale;
  s.radialRate = 0.001 * scale;
  s.alongTrackRate = -0.0004;
  s.crossTrackAccel = 0.00002;
  s.clockC0 = -3.21 * scale;
  s.clockC1 = 0.0001;
}

// GPS satellites sit at the front of r.sats and GLONASS ones from kSsrGlonassOffset on. The counts
// are not checked here, so the caller must keep both within the array and gps at or below that
// offset.
SsrClockOrbit clockOrbit(int gps, int glonass) {
  SsrClockOrbit r{};
  r.gpsEpochTime = 345600;
  // The GLONASS time is the second of the day, so 345600, exactly four days, becomes 0.
  r.glonassEpochTime = 345600 % 86400;
  r.gpsSatCount = gps;
  r.glonassSatCount = glonass;
  r.hasClockData = 1;
  r.hasOrbitData = 1;
  r.orbitIndicator1 = 1;
  for (int i = 0; i < gps; ++i) fill(r.sats[i], i + 1, 1.0 + i);
  // Scales run -1, -2, -3 and so on, so GLONASS values carry the opposite sign to the GPS ones.
  for (int i = 0; i < glonass; ++i) fill(r.sats[kSsrGlonassOffset + i], i + 1, -1.0 - i);
  return r;
}

// One loop fills both systems, with ids running on from GPS into GLONASS. For codeBias(3, 2) the
// GLONASS satellites get ids 4 and 5.
SsrCodeBias codeBias(int gps, int glonass) {
  SsrCodeBias r{};
  r.gpsEpochTime = 345600;
  r.glonassEpochTime = 86399;
  r.gpsSatCount = gps;
  r.glonassSatCount = glonass;
  for (int i = 0; i < gps + glonass; ++i) {
    // With gps = 3, i = 4 lands at kSsrGlonassOffset + 1.
    SsrSatBias& s = r.sats[i < gps ? i : kSsrGlonassOffset + i - gps];
    s.id = i + 1;
    // Cycles through 1, 2 and 3 biases, so that satellites of different length follow each other.
    s.biasCount = 1 + i % 3;
    for (int k = 0; k < s.biasCount; ++k) s.biases[k] = {k + 1, 0.37f * static_cast<float>(k - i)};
  }
  return r;
}

// Reports success once every byte is written and the file is closed. A size of 0 counts as a
// failure and creates no file. The folder must exist, since fopen does not create it.
bool write(const std::string& folder, const char* name, const unsigned char* data, size_t size) {
  if (size == 0) return false;
  FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // Closes the file even after a short fwrite. A failed fclose counts too, because buffered bytes
  // may be written out only there.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// Returns 2 for wrong usage, 1 if any seed failed and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  unsigned char buffer[4096];
  struct Seed {
    const char* name;
    SsrClockOrbit record;
    int type;
  };
  // The type goes to encodeClockOrbit unchanged; 0 stands with the seed whose name lists two
  // message numbers.
  const Seed seeds[] = {
      {"4051-example", [] {
         // One satellite with all corrections left at zero, the smallest record here.
         SsrClockOrbit r{};
         r.gpsEpochTime = 1000;
         r.gpsSatCount = 1;
         r.hasClockData = r.hasOrbitData = 1;
         r.sats[0].id = 3;
         r.sats[0].iod = 40;
         return r;
       }(), 4051},
      {"4056-4057-epoch", clockOrbit(2, 1), 0},
      {"4050", clockOrbit(3, 2), 4050},
      {"4053", clockOrbit(0, 3), 4053},
      {"4054", clockOrbit(0, 4), 4054},
      {"4056-31", clockOrbit(31, 0), 4056},
      {"4057-24", clockOrbit(0, 24), 4057},
  };
  bool ok = true;
  // The encoder fills the buffer before write runs, so all seeds can share it. The &= does not
  // short-circuit, so later seeds are still written after a failure.
  for (const Seed& s : seeds)
    ok &= write(folder, s.name, buffer, encodeClockOrbit(s.record, s.type, 0, buffer, sizeof buffer));
  {
    // Puts two encoder outputs back to back in one seed: the orbits alone, then the clocks alone,
    // for the same satellites and epoch. The second call starts at buffer + n and gets only the
    // room left.
    SsrClockOrbit orbitOnly = clockOrbit(2, 2);
    orbitOnly.hasClockData = 0;
    size_t n = encodeClockOrbit(orbitOnly, 0, 1, buffer, sizeof buffer);
    orbitOnly.hasClockData = 1;
    orbitOnly.hasOrbitData = 0;
    n += encodeClockOrbit(orbitOnly, 0, 0, buffer + n, sizeof buffer - n);
    ok &= write(folder, "4050-4053-4051-4054", buffer, n);
  }
  ok &= write(folder, "4052-4055", buffer, encodeCodeBias(codeBias(3, 2), 0, 0, buffer, sizeof buffer));
  ok &= write(folder, "4055-31", buffer, encodeCodeBias(codeBias(0, 31), 4055, 0, buffer, sizeof buffer));

  // Standard messages: every kind, split where 45 satellites need it.
  struct StdSeed {
    const char* name;
    SsrFormat format;
    SsrSystem system;
    SsrKind kind;
  };
  const StdSeed stdSeeds[] = {
      {"1057", SsrFormat::rtcm, SsrSystem::gps, SsrKind::orbit},
      {"1058", SsrFormat::rtcm, SsrSystem::gps, SsrKind::clock},
      {"1060", SsrFormat::rtcm, SsrSystem::gps, SsrKind::combined},
      {"1061", SsrFormat::rtcm, SsrSystem::gps, SsrKind::ura},
      {"1062", SsrFormat::rtcm, SsrSystem::gps, SsrKind::highRateClock},
      {"1063", SsrFormat::rtcm, SsrSystem::glonass, SsrKind::orbit},
      {"1064", SsrFormat::rtcm, SsrSystem::glonass, SsrKind::clock},
      {"1066", SsrFormat::rtcm, SsrSystem::glonass, SsrKind::combined},
      {"1067", SsrFormat::rtcm, SsrSystem::glonass, SsrKind::ura},
      {"1068", SsrFormat::rtcm, SsrSystem::glonass, SsrKind::highRateClock},
      {"1240", SsrFormat::rtcm, SsrSystem::galileo, SsrKind::orbit},
      {"1241", SsrFormat::rtcm, SsrSystem::galileo, SsrKind::clock},
      {"1243", SsrFormat::rtcm, SsrSystem::galileo, SsrKind::combined},
      {"1244", SsrFormat::rtcm, SsrSystem::galileo, SsrKind::ura},
      {"1245", SsrFormat::rtcm, SsrSystem::galileo, SsrKind::highRateClock},
      {"4076-21", SsrFormat::igs, SsrSystem::gps, SsrKind::orbit},
      {"4076-22", SsrFormat::igs, SsrSystem::gps, SsrKind::clock},
      {"4076-23", SsrFormat::igs, SsrSystem::gps, SsrKind::combined},
      {"4076-24", SsrFormat::igs, SsrSystem::gps, SsrKind::highRateClock},
      {"4076-27", SsrFormat::igs, SsrSystem::gps, SsrKind::ura},
      {"4076-41", SsrFormat::igs, SsrSystem::glonass, SsrKind::orbit},
      {"4076-42", SsrFormat::igs, SsrSystem::glonass, SsrKind::clock},
      {"4076-43", SsrFormat::igs, SsrSystem::glonass, SsrKind::combined},
      {"4076-47", SsrFormat::igs, SsrSystem::glonass, SsrKind::ura},
      {"4076-61", SsrFormat::igs, SsrSystem::galileo, SsrKind::orbit},
      {"4076-62", SsrFormat::igs, SsrSystem::galileo, SsrKind::clock},
      {"4076-63", SsrFormat::igs, SsrSystem::galileo, SsrKind::combined},
      {"4076-67", SsrFormat::igs, SsrSystem::galileo, SsrKind::ura},
  };
  SsrStdHeader header{};
  // The last second of a day, which is in range both as a time of week and as a time of day, so
  // one header serves all systems.
  header.epochTime = 86399;
  header.updateIndex = 2;
  header.iodSsr = 7;
  header.providerId = 4321;
  header.solutionId = 1;
  SsrSatCorrection sats[45]{};
  for (int i = 0; i < 45; ++i) {
    // Ids stay within 1 to 31 and then repeat: i = 30 gives 31, i = 31 gives 1 again.
    sats[i].id = i % 31 + 1;
    sats[i].iod = 5 * i;
    sats[i].radial = 0.05 * (i - 20);
    sats[i].alongTrack = -0.1 * i;
    sats[i].crossTrack = 0.02 * i;
    sats[i].clockC0 = 1.5 - 0.07 * i;
    sats[i].radialRate = 0.0001 * i;
    sats[i].clockC1 = -0.0002 * i;
    sats[i].highRateClock = 0.003 * (i - 10);
    // Runs from 0 to 44, within the 0 to 63 that the decoder fuzzer accepts.
    sats[i].ura = i;
  }
  // All entries send the same header and satellites. The count 45 must match the size of sats.
  for (const StdSeed& s : stdSeeds)
    ok &= write(folder, s.name, buffer,
                encodeSsrEpoch(s.format, s.system, s.kind, header, sats, 45, buffer, sizeof buffer));
  return ok ? 0 : 1;
}
