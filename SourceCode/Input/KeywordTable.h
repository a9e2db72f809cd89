#pragma once
// Table of keyword handlers of one input-file reader.
//
// A table holds, in registration order, entries of two kinds:
//   - a keyword handler: an upper-case keyword name and a function that
//     reads that keyword's data through the reader (`void(Reader&)`);
//   - a group dispatcher: a function that is asked with the keyword and
//     returns true when it recognised it and read its data
//     (`bool(Reader&, const std::string&)`).
// `dispatch` tries the entries in order; the first keyword handler whose name
// equals the keyword (whole, case-sensitive), or the first group dispatcher
// that returns true, ends the search with true.
//
// The readers take their table at construction; by default the process-wide
// table of their kind (optimizationKeywordTable(), simulatorKeywordTable()),
// which the keyword modules fill before the files are read.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

template <class Reader>
class KeywordTable {
public:
    using Handler = std::function<void(Reader&)>;
    using GroupHandler = std::function<bool(Reader&, const std::string&)>;

    void add(std::string keyword, Handler handler)
    {
        entries_.push_back(Entry{std::move(keyword), std::move(handler), nullptr, {}});
    }
    // `names`: the keywords the group recognises, so that knows() can tell
    // them (a record that runs into one of them has lost its '/').
    void addGroup(GroupHandler group, std::vector<std::string> names = {})
    {
        entries_.push_back(Entry{std::string(), nullptr, std::move(group), std::move(names)});
    }

    bool dispatch(Reader& reader, const std::string& keyword) const
    {
        for (const Entry& e : entries_) {
            if (e.group) {
                if (e.group(reader, keyword)) return true;
            } else if (e.keyword == keyword) {
                e.handler(reader);
                return true;
            }
        }
        return false;
    }

    // True when a keyword handler of that name is registered, or a group
    // registered with its names names it.
    bool knows(std::string_view keyword) const
    {
        for (const Entry& e : entries_) {
            if (!e.group && e.keyword == keyword) return true;
            for (const std::string& name : e.groupNames)
                if (name == keyword) return true;
        }
        return false;
    }
    // Names of the keyword handlers, in registration order.
    std::vector<std::string> keywords() const
    {
        std::vector<std::string> names;
        for (const Entry& e : entries_)
            if (!e.group) names.push_back(e.keyword);
        return names;
    }
    // The group dispatchers, in registration order.
    std::vector<const GroupHandler*> groups() const
    {
        std::vector<const GroupHandler*> list;
        for (const Entry& e : entries_)
            if (e.group) list.push_back(&e.group);
        return list;
    }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear() { entries_.clear(); }

private:
    struct Entry {
        std::string keyword;
        Handler handler;
        GroupHandler group;
        std::vector<std::string> groupNames;
    };
    std::vector<Entry> entries_;
};
