#pragma once

// Reading back what ZEB produced: its correction text log and the RTCM v3
// frames a caster received, and a short report of both.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVector>

#include "synthetic.h"

// One line of a correction log:
// " 2243 3600.0 G01   79      -0.123    0.456   -0.789    0.012"
struct t_correctionLine {
  int week{};
  double seconds{};     // [s of GPS week]
  QString satId;
  int iod{};
  double clock{};       // [m]
  double radial{};      // [m]
  double alongTrack{};  // [m]
  double crossTrack{};  // [m]
};

// Lines that do not have that form are counted in badLines and skipped.
QVector<t_correctionLine> readCorrectionLog(const QString& path, int* badLines = nullptr);

// One satellite of a decoded 4056 or 4057 message.
struct t_uploadedCorrection {
  int messageType{};  // 4056 or 4057
  int epochTime{};    // [s] of the GPS week (4056) or of the day (4057)
  QString satId;      // "G05", "R21"
  int iod{};
  double clock{};       // [m]
  double radial{};      // [m]
  double alongTrack{};  // [m]
  double crossTrack{};  // [m]
};

struct t_uploadCapture {
  QVector<t_uploadedCorrection> corrections;
  QMap<int, int> framesByType;  // message number -> frames
  int badFrames{};              // frames that failed the check or the decoder; skipped
  int trailingBytes{};          // an unfinished frame at the end
};

// Decodes every frame of a recorded upload with the project's decoder, each
// frame into a record of its own (4056 and 4057 of one epoch do not share one).
t_uploadCapture decodeUpload(const QByteArray& bytes);

// Lines of the log that an upload must contain: those whose corrections fit
// the messages' 20-bit fields (|value| <= 524.287 m).
bool fitsUpload(const t_correctionLine& line);

struct t_comparison {
  int matched{};       // uploaded corrections equal to their log line within 1 mm
  int mismatched{};    // uploaded corrections that differ or have no log line
  int missing{};       // log lines that fit a message but were not uploaded
  QString firstProblem;
};

t_comparison compareUploadWithLog(const QVector<t_uploadedCorrection>& uploaded,
                                  const QVector<t_correctionLine>& log);

// The report that the demo prints; returns false when the upload and the log
// disagree or the recovered errors miss the injected ones by more than 5 mm.
bool writeSummary(const QVector<t_correctionLine>& log, const t_uploadCapture* capture,
                  const QVector<t_injectedError>& injected, QString& report);
