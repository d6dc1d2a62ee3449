#!/usr/bin/env bash
# Brings the Divar's interface catalogues (project/Divar/translations/JOVExplorer_<code>.ts) up to date
# with the texts of its sources: new texts are added untranslated, texts no longer in the code are
# dropped, translations already made are kept. Run after changing a shown text; the build compiles
# the catalogues with lrelease.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
divar="$top/project/Divar"
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
sources=("$divar"/*.cpp "$divar"/*.h "$divar/Widgets" "$divar/Common" "$divar/FTP"/*.cpp "$divar/FTP"/*.h
         "$divar/Engine"/*.cpp "$divar/Engine"/*.h)
for catalogue in "$divar"/translations/JOVExplorer_*.ts; do
  "$lupdate" -silent -locations none -no-obsolete "${sources[@]}" -ts "$catalogue"
done
