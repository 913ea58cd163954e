// SPDX-License-Identifier: MIT
// The project slot: stores the host's pointer, never touches the object.
#include "TarnDataService.h"

#include <QTest>

#include <thread>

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
    void slotIsOneForTheProcess();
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

// One module stores the project and others read it, on whatever thread they run: the slot is
// the module's, not a thread's.
void TestProject::slotIsOneForTheProcess()
{
    ILumProject project;
    setProject(&project);
    ILumProject *seen = nullptr;
    std::thread reader([&] { seen = getProject(); });
    reader.join();
    QCOMPARE(seen, &project);

    std::thread writer([] { setProject(nullptr); });
    writer.join();
    QCOMPARE(getProject(), nullptr);
}

QTEST_GUILESS_MAIN(TestProject)
#include "tst_project.moc"
