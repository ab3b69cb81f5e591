// Production counters: good packs, rejected packs and the speed, as they change.
#include "control/MainPicture.h"

namespace q42 {

void MainPicture::PGutEmpfang_Q42_Change(Variant& Value, Variant&, int32_t, double) noexcept {
  Procedure p(module_, "PGutEmpfang_Q42_Change");
  // CStr stays inside the step because a conversion can raise a Fault, and an exception leaving
  // this noexcept method would end the program.
  p.Step([&] { P_Gut_Q42->SetCaption(CStr(Value)); });
}

void MainPicture::PSchEmpfang_Q42_Change(Variant& Value, Variant&, int32_t, double) noexcept {
  Procedure p(module_, "PSchEmpfang_Q42_Change");
  p.Step([&] { P_Sch_Q42->SetCaption(CStr(Value)); });
}

void MainPicture::DrehzahlEmpfang_Q42_Change(Variant& Value, Variant&, int32_t, double) noexcept {
  Procedure p(module_, "DrehzahlEmpfang_Q42_Change");
  // The product of whole numbers may outgrow 16 bits: a factor of 2 and a Value of 20000 show
  // 40000.
  p.Step([&] { Drehzahl_Q42->SetCaption(CStr(Multiply(Variant::Int(DrehFaktor), Value))); });
}

}  // namespace q42
