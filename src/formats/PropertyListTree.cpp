// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/PropertyListTree.h"

#include "formats/PropertyList.h"

// Turns begin, key, value and end events into one QVariant tree, holding each open container as a
// frame on a stack. New nodes are counted first, then checked against the open frame, and scalars
// and finished containers both go through the same placing step. The first error stays, and later
// events are then refused. Once a root value is complete, further nodes are an error until the
// tree is taken.
PropertyListTree::PropertyListTree(int options, const QStringList& rootKeys)
    : m_options(options)
    , m_rootKeys(rootKeys)
{
}

bool PropertyListTree::fail(const QString& why)
{
    // Only the first reason is kept, since later failures merely follow from it.
    if (m_error.isEmpty()) {
        m_error = why;
    }
    return false;
}

// Runs before a container, key or scalar is accepted. A dictionary with one key and one string
// therefore counts as 3 nodes; closing it adds none.
bool PropertyListTree::count()
{
    if (!m_error.isEmpty()) {
        return false;
    }
    if (m_done) {
        return fail(QStringLiteral("more than one root value"));
    }
    if (++m_nodes > PropertyList::maxNodes) {
        return fail(QStringLiteral("more than %1 nodes").arg(PropertyList::maxNodes));
    }
    return true;
}

bool PropertyListTree::discardingChild() const
{
    if (m_stack.empty()) {
        return false;
    }
    const Frame& top = m_stack.back();
    if (top.discard) {
        return true;
    }
    // With a stack size of 1 the parent is the root dictionary. Deeper frames need no key check,
    // because they inherit the discard flag from their parent.
    return m_stack.size() == 1 && top.dictionary && !m_rootKeys.isEmpty() && !m_rootKeys.contains(top.key);
}

bool PropertyListTree::begin(bool dictionary)
{
    if (!count()) {
        return false;
    }
    if (!m_stack.empty() && m_stack.back().dictionary && !m_stack.back().haveKey) {
        return fail(QStringLiteral("a dictionary value without a key"));
    }
    // The check comes before the push, so exactly maxDepth open containers are allowed.
    if (int(m_stack.size()) >= PropertyList::maxDepth) {
        return fail(QStringLiteral("nesting deeper than %1").arg(PropertyList::maxDepth));
    }
    Frame frame;
    frame.dictionary = dictionary;
    // Must be worked out before the push, while the top frame is still the parent.
    frame.discard = discardingChild();
    if (dictionary && (m_options & PropertyList::KeepKeyOrder)) {
        frame.ordered = QVariant::fromValue(PlistDictionary());
    }
    m_stack.push_back(std::move(frame));
    return true;
}

bool PropertyListTree::beginArray()
{
    return begin(false);
}

bool PropertyListTree::beginDictionary()
{
    return begin(true);
}

bool PropertyListTree::key(const QString& name)
{
    if (!count()) {
        return false;
    }
    if (m_stack.empty() || !m_stack.back().dictionary) {
        return fail(QStringLiteral("a key outside a dictionary"));
    }
    Frame& top = m_stack.back();
    if (top.haveKey) {
        return fail(QStringLiteral("a key without a value"));
    }
    top.key = name;
    top.haveKey = true;
    return true;
}

bool PropertyListTree::value(const QVariant& scalar)
{
    if (!count()) {
        return false;
    }
    return place(discardingChild() ? QVariant() : scalar);
}

bool PropertyListTree::place(QVariant item)
{
    if (m_stack.empty()) {
        m_root = std::move(item);
        m_done = true;
        return true;
    }
    Frame& top = m_stack.back();
    if (!top.dictionary) {
        if (!top.discard) {
            top.list.append(std::move(item));
        }
        return true;
    }
    if (!top.haveKey) {
        return fail(QStringLiteral("a dictionary value without a key"));
    }
    top.haveKey = false;
    // Clearing haveKey leaves the key text in place, which discardingChild() still needs here.
    if (top.discard || discardingChild()) {
        return true;
    }
    if (m_options & PropertyList::KeepKeyOrder) {
        auto* ordered = static_cast<PlistDictionary*>(top.ordered.data());
        ordered->insert(top.key, item); // a later duplicate replaces the value in place
    } else {
        top.map.insert(top.key, item);
    }
    return true;
}

bool PropertyListTree::end()
{
    if (!m_error.isEmpty()) {
        return false;
    }
    if (m_stack.empty()) {
        return fail(QStringLiteral("an end without a beginning"));
    }
    // The frame leaves the stack before place() runs, so that the finished container lands in its
    // parent, or becomes the root when no parent is left.
    Frame frame = std::move(m_stack.back());
    m_stack.pop_back();
    if (frame.dictionary && frame.haveKey) {
        return fail(QStringLiteral("a key without a value"));
    }
    QVariant item;
    if (!frame.discard) {
        if (!frame.dictionary) {
            item = frame.list;
        } else if (m_options & PropertyList::KeepKeyOrder) {
            item = std::move(frame.ordered);
        } else {
            item = frame.map;
        }
    }
    return place(std::move(item));
}

QVariant PropertyListTree::take()
{
    if (!m_error.isEmpty() || !m_done) {
        return {};
    }
    m_done = false;
    return std::exchange(m_root, QVariant());
}
