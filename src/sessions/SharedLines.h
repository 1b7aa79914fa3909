#pragma once
// A list of transcript lines held in shared chunks: copying the list copies one
// pointer per chunk, and a change copies only the chunk it touches when another
// list still shares it. A list may also be "not loaded": a listed note knows how
// many lines it has but holds none of them, and every read of a line then fails
// loudly instead of passing for an empty transcript.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sessions {

// Thrown by a read of the lines of a transcript that was not loaded.
class TranscriptNotLoaded : public std::logic_error {
public:
    TranscriptNotLoaded() : std::logic_error("transcript lines read from a note listed without them") {}
};

template <class T>
class SharedLines {
public:
    using value_type = T;
    using size_type = std::size_t;
    // Lines per chunk when appending; a chunk that grows to twice this by
    // inserts is split.
    static constexpr size_type kChunk = 128;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return (*list_->chunks_[chunk_])[offset_]; }
        pointer operator->() const { return &**this; }
        const_iterator& operator++() {
            if (++offset_ == list_->chunks_[chunk_]->size()) {
                ++chunk_;
                offset_ = 0;
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.chunk_ == b.chunk_ && a.offset_ == b.offset_;
        }

    private:
        friend class SharedLines;
        const_iterator(const SharedLines* list, size_type chunk, size_type offset)
            : list_(list),
              chunk_(chunk),
              offset_(offset) {}
        const SharedLines* list_ = nullptr;
        size_type chunk_ = 0;
        size_type offset_ = 0;
    };

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;

        iterator() = default;
        reference operator*() const { return (*list_->chunks_[chunk_])[offset_]; }
        pointer operator->() const { return &**this; }
        iterator& operator++() {
            if (++offset_ == list_->chunks_[chunk_]->size()) {
                ++chunk_;
                offset_ = 0;
            }
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.chunk_ == b.chunk_ && a.offset_ == b.offset_;
        }

    private:
        friend class SharedLines;
        iterator(SharedLines* list, size_type chunk, size_type offset) : list_(list), chunk_(chunk), offset_(offset) {}
        SharedLines* list_ = nullptr;
        size_type chunk_ = 0;
        size_type offset_ = 0;
    };

    SharedLines() = default;
    SharedLines(std::vector<T> lines) { assign(std::move(lines)); }  // NOLINT: a list of lines is a transcript
    SharedLines(std::initializer_list<T> lines) { assign(std::vector<T>(lines)); }
    SharedLines& operator=(std::vector<T> lines) {
        assign(std::move(lines));
        return *this;
    }
    SharedLines& operator=(std::initializer_list<T> lines) {
        assign(std::vector<T>(lines));
        return *this;
    }

    // A transcript of `count` lines that were not read; `outline` is the few
    // lines that stand for them in a list (see Session::outline()).
    static SharedLines notLoaded(size_type count, std::vector<T> outline = {}) {
        SharedLines lines;
        lines.loaded_ = false;
        lines.unloadedCount_ = count;
        if (!outline.empty()) lines.outline_ = std::make_shared<const std::vector<T>>(std::move(outline));
        return lines;
    }
    // The outline a not-loaded transcript was given (empty for a loaded one).
    const std::vector<T>& outline() const {
        static const std::vector<T> none;
        return outline_ ? *outline_ : none;
    }
    bool isLoaded() const { return loaded_; }
    // The number of lines, known whether or not they were loaded.
    size_type size() const { return loaded_ ? (ends_.empty() ? 0 : ends_.back()) : unloadedCount_; }
    bool empty() const { return size() == 0; }
    // How many chunks hold the lines (tests and benchmarks).
    size_type chunkCount() const { return chunks_.size(); }

    // ---- reads (each fails when the lines were not loaded)
    const T& operator[](size_type i) const {
        requireLoaded();
        const size_type c = chunkOf(i);
        return (*chunks_[c])[i - start(c)];
    }
    const T& at(size_type i) const {
        if (i >= size()) throw std::out_of_range("transcript line out of range");
        return (*this)[i];
    }
    const T& front() const { return (*this)[0]; }
    const T& back() const { return (*this)[size() - 1]; }
    const_iterator begin() const {
        requireLoaded();
        return const_iterator(this, 0, 0);
    }
    const_iterator end() const {
        requireLoaded();
        return const_iterator(this, chunks_.size(), 0);
    }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    std::vector<T> toVector() const {
        requireLoaded();
        std::vector<T> out;
        out.reserve(size());
        for (const auto& chunk : chunks_) out.insert(out.end(), chunk->begin(), chunk->end());
        return out;
    }

    // ---- changes (copying only the chunks still shared with another list)
    T& operator[](size_type i) {
        requireLoaded();
        const size_type c = chunkOf(i);
        return (*own(c))[i - start(c)];
    }
    T& front() { return (*this)[0]; }
    T& back() { return (*this)[size() - 1]; }
    // Iterating for writing makes every chunk this list's own.
    iterator begin() {
        requireLoaded();
        for (size_type c = 0; c < chunks_.size(); ++c) own(c);
        return iterator(this, 0, 0);
    }
    iterator end() {
        requireLoaded();
        return iterator(this, chunks_.size(), 0);
    }
    void push_back(T line) {
        requireLoaded();
        if (chunks_.empty() || chunks_.back()->size() >= kChunk) {
            auto chunk = std::make_shared<std::vector<T>>();
            chunk->reserve(kChunk);
            chunks_.push_back(std::move(chunk));
            ends_.push_back(ends_.empty() ? 0 : ends_.back());
        }
        own(chunks_.size() - 1)->push_back(std::move(line));
        ++ends_.back();
    }
    template <class... Args>
    T& emplace_back(Args&&... args) {
        push_back(T(std::forward<Args>(args)...));
        return back();
    }
    // Puts a line before the one at `i` (at the end when `i` is the size).
    void insertAt(size_type i, T line) {
        requireLoaded();
        if (i >= size()) return push_back(std::move(line));
        const size_type c = chunkOf(i);
        std::vector<T>& chunk = *own(c);
        chunk.insert(chunk.begin() + std::ptrdiff_t(i - start(c)), std::move(line));
        for (size_type k = c; k < ends_.size(); ++k) ++ends_[k];
        if (chunk.size() >= 2 * kChunk) split(c);
    }
    // Removes the lines [first, last).
    void eraseRange(size_type first, size_type last) {
        std::vector<T> lines = toVector();
        lines.erase(lines.begin() + std::ptrdiff_t(first), lines.begin() + std::ptrdiff_t(last));
        assign(std::move(lines));
    }
    void clear() {
        chunks_.clear();
        ends_.clear();
        loaded_ = true;
        unloadedCount_ = 0;
        outline_.reset();
    }
    void reserve(size_type) {}
    void resize(size_type n) {
        if (n < size()) return eraseRange(n, size());
        while (size() < n) push_back(T());
    }
    // A plain copy of every line, for code written against a vector.
    operator std::vector<T>() const { return toVector(); }  // NOLINT: a copy on purpose

    // How many leading lines the two lists hold in the very same chunks: lines
    // known equal without reading them, as a chunk is changed only by its one owner.
    friend size_type sharedHead(const SharedLines& a, const SharedLines& b) {
        if (!a.loaded_ || !b.loaded_) return 0;
        size_type c = 0;
        while (c < a.chunks_.size() && c < b.chunks_.size() && a.chunks_[c] == b.chunks_[c] && a.ends_[c] == b.ends_[c])
            ++c;
        return c == 0 ? 0 : a.ends_[c - 1];
    }

    friend bool operator==(const SharedLines& a, const SharedLines& b) {
        if (a.loaded_ != b.loaded_ || a.size() != b.size()) return false;
        if (!a.loaded_) return a.outline() == b.outline();
        if (a.chunks_ == b.chunks_) return true;
        return std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const SharedLines& a, const std::vector<T>& b) {
        return a.loaded_ && a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    void requireLoaded() const {
        if (!loaded_) throw TranscriptNotLoaded();
    }
    void assign(std::vector<T> lines) {
        clear();
        if (lines.empty()) return;
        if (lines.size() <= kChunk) {
            chunks_.push_back(std::make_shared<std::vector<T>>(std::move(lines)));
            ends_.push_back(chunks_.back()->size());
            return;
        }
        for (size_type first = 0; first < lines.size(); first += kChunk) {
            const size_type last = std::min(lines.size(), first + kChunk);
            chunks_.push_back(std::make_shared<std::vector<T>>(std::make_move_iterator(lines.begin() + first),
                                                               std::make_move_iterator(lines.begin() + last)));
            ends_.push_back(last);
        }
    }
    size_type start(size_type c) const { return c == 0 ? 0 : ends_[c - 1]; }
    size_type chunkOf(size_type i) const {
        return size_type(std::upper_bound(ends_.begin(), ends_.end(), i) - ends_.begin());
    }
    // The chunk, copied first when another list shares it. A use count of one
    // is read without ordering; the fence orders our writes after the other
    // owner's last reads, which its release of the chunk published.
    std::vector<T>* own(size_type c) {
        std::shared_ptr<std::vector<T>>& chunk = chunks_[c];
        if (chunk.use_count() != 1)
            chunk = std::make_shared<std::vector<T>>(*chunk);
        else
            std::atomic_thread_fence(std::memory_order_acquire);
        return chunk.get();
    }
    void split(size_type c) {
        std::vector<T>& chunk = *chunks_[c];
        const size_type half = chunk.size() / 2;
        auto tail = std::make_shared<std::vector<T>>(std::make_move_iterator(chunk.begin() + std::ptrdiff_t(half)),
                                                     std::make_move_iterator(chunk.end()));
        chunk.resize(half);
        chunks_.insert(chunks_.begin() + std::ptrdiff_t(c) + 1, std::move(tail));
        ends_.insert(ends_.begin() + std::ptrdiff_t(c), start(c) + half);
    }

    std::vector<std::shared_ptr<std::vector<T>>> chunks_;
    std::vector<size_type> ends_;  // the index after each chunk's last line
    bool loaded_ = true;
    size_type unloadedCount_ = 0;
    std::shared_ptr<const std::vector<T>> outline_;
};

}  // namespace sessions
