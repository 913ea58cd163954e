// SPDX-License-Identifier: MIT
// The project slot: stores the host's pointer, never touches the object.
#include "TarnDataService.h"

#include <QTest>

// The host's project interface; the library knows only its name.
class ILumProject
{
public:
    virtual ~ILumProject() = default;
};

class TestProject : public QObject
{
    Q_OBJECT
private slots:
    void slotHoldsTheLastPointer();
};

void TestProject::slotHoldsTheLastPointer()
{
    QCOMPARE(getProject(), nullptr);

    ILumProject first;
    ILumProject second;
    setProject(&first);
    QCOMPARE(getProject(), &first);
    setProject(&second);
    QCOMPARE(getProject(), &second);
    setProject(nullptr);
    QCOMPARE(getProject(), nullptr);
}

QTEST_GUILESS_MAIN(TestProject)
#include "tst_project.moc"
