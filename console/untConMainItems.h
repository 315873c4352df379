#pragma once
// The main window's list entries carry what they stand for (a page, an
// interface, a disk) as a plain pointer in their user data; the window
// owns the objects and clears the pointers before it frees them.
#include <QListWidgetItem>
#include <QVariant>

// The object an entry stands for; nullptr for none or a cleared entry.
template <class T>
T *ItemObject(const QListWidgetItem *Item)
{
    return Item ? reinterpret_cast<T *>(Item->data(Qt::UserRole).value<quintptr>()) : nullptr;
}

template <class T>
void SetItemObject(QListWidgetItem *Item, T *Object)
{
    Item->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(Object)));
}
