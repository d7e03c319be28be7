#pragma once
// Page data: what navigate(to:storyboard:data:) hands a page. A null QVariant is "no data"; a page
// that takes data receives a QVariantMap with one entry under one of the keys below. Constant.
//
//   "country"      CVCountry (as QVariant::fromValue)   RegistrationPhoneNumberViewController
//   "phoneNumber"  QString                              RegistrationPhoneVerifyViewController
//   "warningType"  int, WarningViewControllerType       WarningViewController

#include "ServerApi/CVCountry.h"

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace halvora::app::PageData {

inline const QString kCountry = QStringLiteral("country");
inline const QString kPhoneNumber = QStringLiteral("phoneNumber");
inline const QString kWarningType = QStringLiteral("warningType");

// A one-entry dictionary.
inline QVariant make(const QString& key, QVariant value)
{
    return QVariantMap { { key, std::move(value) } };
}

// The entry under key, or a null QVariant when the data is not a dictionary or lacks it.
inline QVariant value(const QVariant& data, const QString& key)
{
    if (data.typeId() != QMetaType::QVariantMap) {
        return {};
    }
    return data.toMap().value(key);
}

} // namespace halvora::app::PageData

Q_DECLARE_METATYPE(halvora::CVCountry)
