#pragma once
// Kills this process (SIGKILL) at a chosen step of a file save, so that the
// soak run can check what a save leaves behind when the process dies in it.
//
// The steps are the calls the save makes to the C library on regular files:
// each write(), rename(), renameat(), renameat2() and linkat(), counted from
// 1 once armed. This program defines those functions itself, so that the
// Qt library's calls reach them first; they pass every call on unchanged
// while the switch is not armed. A step is a pure count, never a time, so
// an episode dies at the same place on every run.

namespace qzsoak {

// Dies at the given step; with halfWrite, a write at that step first writes
// half of its bytes. Main thread only.
void armKill(int step, bool halfWrite);
void disarmKill();
// Steps counted since the last armKill.
int killSteps();

} // namespace qzsoak
