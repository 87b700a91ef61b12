#include "http/ChunkDecoder.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace
{

struct ChunkResultEntry {
    ChunkResult Result;
    const char *Text;
};

const ChunkResultEntry ChunkResultTexts[] = {
    {ChunkResult::More, ""},
    {ChunkResult::Done, ""},
    {ChunkResult::Stopped, ""},
    {ChunkResult::BadSize, "Chunked reply: malformed chunk size"},
    {ChunkResult::SizeTooLarge, "Chunked reply: chunk size too large"},
    {ChunkResult::ChunkTooLong, "Chunked reply: chunk longer than its size"},
    {ChunkResult::TrailerLineTooLong, "Chunked reply: trailer line too long"},
    {ChunkResult::TrailerTooLarge, "Chunked reply: trailer too large"},
};

} // namespace

const char *ChunkResultText(ChunkResult result)
{
    for (const auto &entry : ChunkResultTexts)
        if (entry.Result == result)
            return entry.Text;
    return "";
}

bool IsChunkError(ChunkResult result)
{
    return result != ChunkResult::More && result != ChunkResult::Done && result != ChunkResult::Stopped;
}

TChunkDecoder::TChunkDecoder(DataEvent onData, TrailerEvent onTrailer, size_t maxTrailer)
    : m_onData(std::move(onData)), m_onTrailer(std::move(onTrailer)), m_maxTrailer(maxTrailer)
{
}

ChunkResult TChunkDecoder::fail(ChunkResult result)
{
    m_state = State::Failed;
    m_failure = result;
    return result;
}

ChunkResult TChunkDecoder::Feed(const char *data, size_t n)
{
    if (m_state == State::Failed)
        return m_failure;
    while (n > 0 && m_state != State::Done && m_state != State::Failed) {
        if (m_state == State::Data) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(m_left, n));
            m_left -= take;
            if (m_left == 0)
                m_state = State::DataEnd;
            if (!m_onData(data, take))
                return ChunkResult::Stopped;
            data += take;
            n -= take;
            continue;
        }
        const char ch = *data++;
        --n;
        if (ch != '\n') {
            if (m_line.size() >= MaxLine)
                return fail(m_state == State::Trailer ? ChunkResult::TrailerLineTooLong
                                                      : ChunkResult::BadSize);
            m_line += ch;
            continue;
        }
        const bool cr = !m_line.empty() && m_line.back() == '\r';
        if (cr)
            m_line.pop_back();
        const ChunkResult result = line(cr);
        m_line.clear();
        if (IsChunkError(result))
            return fail(result);
    }
    return m_state == State::Done ? ChunkResult::Done : ChunkResult::More;
}

ChunkResult TChunkDecoder::line(bool cr)
{
    switch (m_state) {
    case State::Size: {
        size_t i = 0;
        uint64_t size = 0;
        while (i < m_line.size() && std::isxdigit(static_cast<unsigned char>(m_line[i]))) {
            if (i == MaxSizeDigits)
                return ChunkResult::SizeTooLarge;
            const char d = m_line[i];
            size = size * 16 + static_cast<uint64_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
            ++i;
        }
        const size_t rest = m_line.find_first_not_of(" \t", i);
        if (i == 0 || (rest != std::string::npos && m_line[rest] != ';'))
            return ChunkResult::BadSize;
        m_left = size;
        m_state = size == 0 ? State::Trailer : State::Data;
        break;
    }
    case State::DataEnd:
        if (!m_line.empty())
            return ChunkResult::ChunkTooLong;
        m_state = State::Size;
        break;
    case State::Trailer:
        if (!m_line.empty()) {
            // Kept as received, for those who show the reply as it came.
            m_trailer += m_line + (cr ? "\r\n" : "\n");
            if (m_trailer.size() > m_maxTrailer)
                return ChunkResult::TrailerTooLarge;
            break;
        }
        m_state = State::Done;
        if (!m_trailer.empty() && m_onTrailer)
            m_onTrailer(m_trailer);
        break;
    case State::Data:
    case State::Done:
    case State::Failed:
        break;
    }
    return ChunkResult::More;
}
