// What the host logs of its work for the control: one entry per thing it did,
// and the view of them the state document and the tests read.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Variant.h"

namespace q42::host {

// One thing the host did for the control, in order. Field values are texts,
// numbers, Booleans or Null.
struct LogEntry {
  std::string kind;  // read, write, picture, message, report, footer, screen, counts, set, closeme
  std::vector<std::pair<std::string, Variant>> fields;
  const Variant* Find(std::string_view field) const;
};

// The log as a sequence of entries, oldest first (read-only; valid until the
// log changes). Repeated entries share one record.
class LogView {
 public:
  class iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = LogEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = const LogEntry*;
    using reference = const LogEntry&;
    iterator() = default;
    iterator(const std::vector<LogEntry>* distinct, const std::deque<uint32_t>* order, size_t i)
        : distinct_(distinct), order_(order), i_(i) {}
    reference operator*() const { return (*distinct_)[(*order_)[i_]]; }
    pointer operator->() const { return &**this; }
    reference operator[](difference_type n) const { return *(*this + n); }
    iterator& operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      ++i_;
      return t;
    }
    iterator& operator--() {
      --i_;
      return *this;
    }
    iterator operator--(int) {
      iterator t = *this;
      --i_;
      return t;
    }
    iterator& operator+=(difference_type n) {
      i_ += static_cast<size_t>(n);
      return *this;
    }
    iterator& operator-=(difference_type n) {
      i_ -= static_cast<size_t>(n);
      return *this;
    }
    friend iterator operator+(iterator a, difference_type n) { return a += n; }
    friend iterator operator+(difference_type n, iterator a) { return a += n; }
    friend iterator operator-(iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.i_ <=> b.i_; }

   private:
    const std::vector<LogEntry>* distinct_ = nullptr;
    const std::deque<uint32_t>* order_ = nullptr;
    size_t i_ = 0;
  };

  LogView() = default;
  LogView(const std::vector<LogEntry>* distinct, const std::deque<uint32_t>* order)
      : distinct_(distinct), order_(order) {}
  size_t size() const { return order_->size(); }
  bool empty() const { return order_->empty(); }
  const LogEntry& operator[](size_t i) const { return (*distinct_)[(*order_)[i]]; }
  const LogEntry& front() const { return (*this)[0]; }
  const LogEntry& back() const { return (*this)[size() - 1]; }
  iterator begin() const { return iterator(distinct_, order_, 0); }
  iterator end() const { return iterator(distinct_, order_, size()); }

 private:
  const std::vector<LogEntry>* distinct_ = nullptr;
  const std::deque<uint32_t>* order_ = nullptr;
};

}  // namespace q42::host
