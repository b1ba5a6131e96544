#pragma once

#include "platform/linux/PrintJob.h"

#include <QByteArray>
#include <QImage>

// Puts jobs on paper as the receipt printer does: at its resolution, each page clipped to the
// printable area, pictures copied pixel for pixel without smoothing.

// A PDF document with one 80 mm roll page per page of the job.
QByteArray renderPdf(const PrintJob& job);

// The pages one below the other on white paper, one pixel a printer dot.
QImage renderImage(const PrintJob& job);
