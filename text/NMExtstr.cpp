#include "text/NMExtstr.h"

namespace
{

// A header line's field name is everything before its first ':', untrimmed.
bool fieldNameOf(const std::string &line, std::string &name)
{
    const auto colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    name.assign(line, 0, colon);
    return true;
}

} // namespace

int TExStringList::IndexOfFieldName(const std::string &name) const
{
    std::string key;
    if (!Sorted()) {
        for (int i = 0; i < Count(); ++i)
            if (fieldNameOf(Get(i), key) && CompareText(key, name) == 0)
                return i;
        return -1;
    }

    // Trusts that the lines are ordered by field name; nothing checks it.
    if (Count() == 0)
        return -1;
    int low = 0;
    int high = Count() - 1;
    for (;;) {
        const int middle = low + (high - low) / 2;
        // In a sorted list a line without ':' takes part with the empty key.
        if (!fieldNameOf(Get(middle), key))
            key.clear();
        const int order = CompareText(key, name);
        if (order == 0)
            return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
        if (high + 1 == low)
            return -1;
    }
}

void TExStringList::SetFieldValue(const std::string &name, const std::string &value)
{
    int index = IndexOfFieldName(name);
    if (value.empty()) {
        if (index != -1)
            Delete(index);
        return;
    }
    const std::string line = name + ": " + value;
    if (Sorted()) {
        // A sorted list cannot take a line in place: the new line goes where
        // its order puts it.
        if (index != -1)
            Delete(index);
        Add(line);
        return;
    }
    if (index == -1)
        index = Add(std::string());
    Put(index, line);
}
