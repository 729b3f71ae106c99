// SPDX-License-Identifier: GPL-3.0-or-later
// The service's answers to data or a failure record, as they arrive. The first line of the
// input is the Content-Type header, the rest the body. The body comes in pieces whose sizes
// and arrival times are drawn from its own bytes, into a buffer with a size limit and a
// deadline that the first byte chooses; whatever the buffer kept is decoded as the request
// core decodes it.
#include "FuzzSupport.h"
#include "service/AnswerBuffer.h"
#include "service/CloudClientRequest.h"

#include <chrono>
#include <cstdlib>

ZEPH_FUZZ_INIT

namespace {
void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace std::chrono;
    const QByteArray input = FuzzSupport::bytes(data, size);
    const qsizetype newline = input.indexOf('\n');
    const QByteArray contentType = newline < 0 ? QByteArray() : input.left(newline);
    const QByteArray body = newline < 0 ? input : input.mid(newline + 1);

    QVariant answer;
    QVariantMap failure;
    CloudClientRequest::decodeAnswer(body, contentType, &answer, &failure);

    const auto seed = static_cast<unsigned char>(body.isEmpty() ? 0 : body.at(0));
    const qsizetype limit = (seed & 1) ? AnswerBuffer::kEnvelopeLimit : qsizetype(seed) * 17;
    const milliseconds deadline(seed * 3);
    const AnswerBuffer::Clock::time_point start {};
    AnswerBuffer buffer(limit, deadline, start);
    AnswerBuffer::Clock::time_point now = start;
    qsizetype fed = 0;
    for (qsizetype at = 0; at < body.size();) {
        const auto step = static_cast<unsigned char>(body.at(at));
        const qsizetype length = qMin<qsizetype>(body.size() - at, step % 61 + 1);
        now += milliseconds(step % 7);
        const bool kept = buffer.add(body.constData() + at, length, now);
        fed += length;
        at += length;
        if (!kept) {
            break;
        }
    }
    switch (buffer.state()) {
    case AnswerBuffer::State::Reading:
        require(fed <= limit && buffer.bytes() == body.left(fed) && (fed == 0 || now < start + deadline));
        break;
    case AnswerBuffer::State::TooLarge:
        require(fed > limit && buffer.bytes().isEmpty());
        break;
    case AnswerBuffer::State::TimedOut:
        require(now >= start + deadline && buffer.bytes().isEmpty());
        break;
    }
    require(buffer.remaining(now) <= deadline);
    if (buffer.ok()) {
        const ServiceReply reply = CloudClientRequest::replyFor(buffer.bytes(), contentType, seed % 2 ? 200 : 502);
        require(reply.kind != ServiceReply::Kind::Answer || reply.failure.isEmpty());
    }
    return 0;
}
