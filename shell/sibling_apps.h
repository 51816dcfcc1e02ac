// The maker's three sibling applications shown on the promotion tool bar: each entry's icon,
// name and description, and the store page its action opens.
#pragma once

struct SiblingApp {
    const char *icon;
    const char *name;
    const char *description;
    const char *page;
};

inline constexpr SiblingApp kSiblingApps[3] = {
    {":/res/promo/disctool.svg", "Стельвар: Диски", "Просмотр и проверка образов дисков",
     "https://play.google.com/store/apps/details?id=org.stelvar.disctool"},
    {":/res/promo/tracker.svg", "Стельвар: Трекер", "Музыкальный редактор в духе старых приставок",
     "https://play.google.com/store/apps/details?id=org.stelvar.tracker"},
    {":/res/promo/padtest.svg", "Стельвар: Геймпад", "Проверка кнопок и осей игровых контроллеров",
     "https://play.google.com/store/apps/details?id=org.stelvar.padtest"},
};
