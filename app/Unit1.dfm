// The main form's description, read by the program at start (TForm1's
// constructor) from the copy carried in the executable.
//
// Why a description file of our own rather than a Qt .ui: the form is made
// of the platform layer's components (TImage, TLabel, ...), not of Qt
// widgets, its events are bound by method name to TForm1's handlers, and
// its picture is a binary block; a .ui would need custom-widget plumbing
// and a separate binding step for all three. This small language carries
// exactly the stored values, in stored order, and the reader checks every
// name against the classes and the form's published fields and methods.
//
// Fonts: "MS Sans Serif" does not exist here. The platform layer draws it
// with fontconfig's "sans-serif" family (DejaVu Sans on Debian) at a pixel
// size of 11 (Height -11: 11 pixels of character height), independent of
// the screen's resolution; PixelsPerInch 96 is the resolution everything
// runs at, so nothing is rescaled.
//
// The picture: the build replaces the value "{@TBitmap FILE}" with the
// binary block the layout asks for: one byte 7, "TBitmap", the BMP file's
// length in 4 bytes little-endian, then the BMP file itself.
object Form1: TForm1
  Left = 133
  Top = 100
  BorderStyle = bsNone
  Caption = ' Lucenta - Quillan - 28/06/06 '
  ClientHeight = 127
  ClientWidth = 260
  Color = clBtnFace
  TransparentColorValue = clNone
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = True
  Visible = True
  OnCreate = FormCreate
  OnDestroy = FormDestroy
  PixelsPerInch = 96
  TextHeight = 13
  object Final: TImage
    Left = 0
    Top = 0
    Width = 260
    Height = 127
    Align = alClient
    Picture.Data = {@TBitmap art/Final.bmp}
    Stretch = True
    IncrementalDisplay = True
  end
  object PaintBox1: TPaintBox
    Left = 0
    Top = 0
    Width = 260
    Height = 127
    Align = alClient
    OnMouseDown = FormMouseDown
  end
  object Label1: TLabel
    Left = 29
    Top = 39
    Width = 162
    Height = 13
    Caption = 'Cliquer sur la form pour la d'#233'placer'
    Color = clOlive
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWhite
    Font.Height = -11
    Font.Name = 'MS Sans Serif'
    Font.Style = []
    ParentColor = False
    ParentFont = False
    Transparent = True
    OnMouseDown = FormMouseDown
  end
  object Button1: TButton
    Left = 143
    Top = 58
    Width = 42
    Height = 20
    Caption = 'EXIT'
    TabOrder = 0
    OnClick = Button1Click
  end
  object Memo1: TMemo
    Left = 39
    Top = 59
    Width = 100
    Height = 20
    Lines.Strings = (
      'Memo1')
    TabOrder = 1
  end
  object Timer1: TTimer
    Enabled = False
    OnTimer = Timer1Timer
  end
end
