// The manager's lists are records linked by number through a pair of
// fields (the task queues, the LRU list, each device's sorted list): one
// way of taking a record out and of putting one before another serves them
// all.
#pragma once

namespace kalvport {

template <typename Record, typename Index>
struct PbmLinks {
  Record* records;
  Index Record::*prev;
  Index Record::*next;
  Index none;

  void unlink(Index& head, Index& tail, Index n) const {
    Record& x = records[n];
    if (x.*prev == none) head = x.*next;
    else records[x.*prev].*next = x.*next;
    if (x.*next == none) tail = x.*prev;
    else records[x.*next].*prev = x.*prev;
    x.*prev = x.*next = none;
  }
  // Before `before`, or at the tail when it is none.
  void linkBefore(Index& head, Index& tail, Index before, Index n) const {
    Record& x = records[n];
    x.*next = before;
    x.*prev = before == none ? tail : records[before].*prev;
    if (x.*prev == none) head = n;
    else records[x.*prev].*next = n;
    if (before == none) tail = n;
    else records[before].*prev = n;
  }
};

}  // namespace kalvport
