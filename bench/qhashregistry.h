// SPDX-License-Identifier: MIT
// The registry a host team would otherwise write by hand: the same semantics as the library
// (lists without repeats in registration order, the smallest owner for the reverse lookup, one
// level of relations with the same repeat rule), on QHash, with reserve() where a host that
// knows its sizes would call it. A peer in the benchmarks, nothing more: no export, no rooms.
#ifndef TARN_QHASHREGISTRY_H
#define TARN_QHASHREGISTRY_H

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

class QHashRegistry
{
public:
    void reserve(int owners)
    {
        m_owners.reserve(owners);
        m_firstOwner.reserve(owners);
    }

    void addEdoKey(const QString &ownerID, int edoID)
    {
        auto it = m_owners.find(ownerID);
        if (it == m_owners.end()) {
            m_owners.insert(ownerID, QVector<int>{edoID});
        } else {
            const auto first = m_firstOwner.constFind(edoID);
            if (first != m_firstOwner.constEnd() && (*first == ownerID || it->contains(edoID))) {
                m_all.append(edoID);
                return;
            }
            it->append(edoID);
        }
        auto first = m_firstOwner.find(edoID);
        if (first == m_firstOwner.end())
            m_firstOwner.insert(edoID, ownerID);
        else if (ownerID < *first)
            *first = ownerID;
        m_all.append(edoID);
    }

    void addRelationKey(int edoID, int relatedEdoID)
    {
        QVector<int> &list = m_relations[edoID];
        if (!list.contains(relatedEdoID))
            list.append(relatedEdoID);
    }

    QVector<int> getEdoIDsbyOwnerID(const QString &ownerID) const
    {
        const auto owner = m_owners.constFind(ownerID);
        if (owner == m_owners.constEnd())
            return {};
        if (m_relations.isEmpty())
            return *owner;
        QVector<int> result;
        QSet<int> seen;
        for (int e : *owner) {
            result.append(e);
            seen.insert(e);
            const auto related = m_relations.constFind(e);
            if (related == m_relations.constEnd())
                continue;
            for (int r : *related) {
                if (!seen.contains(r)) {
                    seen.insert(r);
                    result.append(r);
                }
            }
        }
        return result;
    }

    QString getEdoRevitIDbyEdoID(int edoID, bool stripPrefix) const
    {
        QString owner = m_firstOwner.value(edoID, QStringLiteral(""));
        if (stripPrefix)
            owner.replace(QStringLiteral("-1_"), QString());
        return owner;
    }

private:
    QHash<QString, QVector<int>> m_owners;
    QHash<int, QString> m_firstOwner;
    QHash<int, QVector<int>> m_relations;
    QVector<int> m_all;
};

#endif
