unit mathu;
interface
function Gcd(a, b: LongInt): LongInt;
function Power(b, e: LongInt): LongInt;
var calls: LongInt;
implementation
function Gcd(a, b: LongInt): LongInt;
var t: LongInt;
begin Inc(calls); while b <> 0 do begin t := a mod b; a := b; b := t end; Gcd := a end;
function Power(b, e: LongInt): LongInt;
var r: LongInt;
begin Inc(calls); r := 1; while e > 0 do begin if Odd(e) then r := r * b; b := b * b; e := e shr 1 end; Power := r end;
begin calls := 0 end.
