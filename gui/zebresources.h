#pragma once

// Registers the embedded help page, About text and images (":zebhelp.html",
// ":zebabout.html", ":ntrip-logo.png", ":zebflowchart.png"). They live in a
// static library, whose resources are only reachable once registered; every
// user calls this first. Safe to call any number of times.
void zebInitResources();
