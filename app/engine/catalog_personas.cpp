/*
 * Holds the built-in personas as one fixed table, each entry with an id, age group, gender, name
 * and content text in three languages, and an image path. A file-local helper assembles an entry
 * and derives its image path from the id, so the table never spells out a path. The table is built
 * on the first call and every caller then shares it by const reference.
 */
#include "engine/catalog_personas.h"

#include <utility>

namespace pemble {

namespace {

// Takes its arguments by value so that they can be moved into the record. The age group and gender
// are both plain strings, so swapping them in a call would still compile; keep the order id, age
// group, gender, name, content.
BuiltinPersona make_persona(std::string id, std::string age_group, std::string gender, LocalizedText name,
                            LocalizedText content) {
  // Built before the return statement because the id is moved from there, and its text could no
  // longer be relied on afterwards. For "retired-plumber" the path is PERSONA_IMAGE_PREFIX, then
  // "retired-plumber", then PERSONA_IMAGE_SUFFIX, so renaming an id also changes the image path.
  std::string image = std::string(PERSONA_IMAGE_PREFIX) + id + std::string(PERSONA_IMAGE_SUFFIX);
  return BuiltinPersona{std::move(id),   std::move(age_group), std::move(gender),
                        std::move(name), std::move(content),   std::move(image)};
}

}  // namespace

// The table is a function-local static: the language runs its initialization once, even when
// several threads make the first call together, and later calls only return the reference.
const std::vector<BuiltinPersona>& BASE_PERSONAS() {
  // The 24 entries run by age group, from "20-35" to "65+", with three female and then three male
  // personas in each. Names are given in the order Chinese, English, Japanese, and a text in the
  // wrong place would still compile. The ids are distinct; a repeated one would also give two
  // personas the same image path.
  static const std::vector<BuiltinPersona> personas = {
      make_persona("cautious-accounting-assistant", "20-35", "female",
                   {"謹慎的會計助理", "Cautious Accounting Assistant", "慎重な経理アシスタント"},
                   {"", "", ""}),
      make_persona("busy-nail-salon-assistant", "20-35", "female",
                   {"忙碌的美甲助理", "Busy Nail Salon Assistant", "忙しいネイルサロンアシスタント"},
                   {"", "", ""}),
      make_persona("home-freelance-designer", "20-35", "female",
                   {"宅系接案設計師", "Homebody Freelance Designer", "在宅フリーランスデザイナー"},
                   {"", "", ""}),
      make_persona("night-shift-convenience-clerk", "20-35", "male",
                   {"大夜班超商店員", "Night-shift Convenience Clerk", "深夜勤務のコンビニ店員"},
                   {"", "", ""}),
      make_persona("junior-sales-representative", "20-35", "male",
                   {"剛入行的業務", "Junior Sales Representative", "新人営業担当"},
                   {"", "", ""}),
      make_persona("reserved-freelance-photographer", "20-35", "male",
                   {"慢熟的接案攝影師", "Reserved Freelance Photographer", "人見知りのフリーカメラマン"},
                   {"", "", ""}),
      make_persona("careful-bank-operations-specialist", "35-50", "female",
                   {"謹慎的銀行後勤", "Careful Bank Operations Specialist", "慎重な銀行事務担当"},
                   {"", "", ""}),
      make_persona("busy-bakery-owner", "35-50", "female",
                   {"忙碌的麵包店老闆", "Busy Bakery Owner", "忙しいパン屋の店主"},
                   {"", "", ""}),
      make_persona("guarded-insurance-clerk", "35-50", "female",
                   {"有戒心的保險行政", "Guarded Insurance Clerk", "警戒心のある保険事務員"},
                   {"", "", ""}),
      make_persona("practical-taxi-driver", "35-50", "male",
                   {"務實的計程車司機", "Practical Taxi Driver", "現実的なタクシー運転手"},
                   {"", "", ""}),
      make_persona("factory-shift-supervisor", "35-50", "male",
                   {"穩重的工廠領班", "Factory Shift Supervisor", "落ち着いた工場班長"},
                   {"", "", ""}),
      make_persona("independent-repair-technician", "35-50", "male",
                   {"獨立維修師傅", "Independent Repair Technician", "独立系修理技師"},
                   {"", "", ""}),
      make_persona("careful-community-pharmacist", "50-65", "female",
                   {"細心的社區藥師", "Careful Community Pharmacist", "慎重な地域薬剤師"},
                   {"", "", ""}),
      make_persona("busy-market-stall-owner", "50-65", "female",
                   {"忙碌的市場攤商", "Busy Market Stall Owner", "忙しい市場の店主"},
                   {"", "", ""}),
      make_persona("retired-school-administrator", "50-65", "female",
                   {"退休的學校行政", "Retired School Administrator", "退職した学校事務職員"},
                   {"", "", ""}),
      make_persona("practical-hardware-store-owner", "50-65", "male",
                   {"務實的五金行老闆", "Practical Hardware Store Owner", "堅実な金物店主"},
                   {"", "", ""}),
      make_persona("apartment-building-manager", "50-65", "male",
                   {"警覺的大樓管理員", "Alert Apartment Building Manager", "警戒心の強いマンション管理員"},
                   {"", "", ""}),
      make_persona("semi-retired-logistics-dispatcher", "50-65", "male",
                   {"半退休的物流調度", "Semi-retired Logistics Dispatcher", "半退職の物流配車担当"},
                   {"", "", ""}),
      make_persona("careful-retired-nurse", "65+", "female",
                   {"細心的退休護理師", "Careful Retired Nurse", "細やかな元看護師"},
                   {"", "", ""}),
      make_persona("active-community-volunteer", "65+", "female",
                   {"熱心的社區志工", "Active Community Volunteer", "世話好きな地域ボランティア"},
                   {"", "", ""}),
      make_persona("frugal-retired-bookkeeper", "65+", "female",
                   {"節儉的退休記帳員", "Frugal Retired Bookkeeper", "倹約家の元記帳係"},
                   {"", "", ""}),
      make_persona("retired-plumber", "65+", "male",
                   {"退休的水電師傅", "Retired Plumber", "退職した水道設備職人"},
                   {"", "", ""}),
      make_persona("traditional-tea-shop-owner", "65+", "male",
                   {"沉穩的老茶行老闆", "Traditional Tea Shop Owner", "落ち着いた老舗茶店主"},
                   {"", "", ""}),
      make_persona("retired-intercity-bus-driver", "65+", "male",
                   {"務實的退休客運司機", "Practical Retired Bus Driver", "堅実な元長距離バス運転手"},
                   {"", "", ""}),
  };
  // The reference stays valid until static objects are destroyed at exit, so callers need no copy
  // while the program runs.
  return personas;
}

}  // namespace pemble
