<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報(Korvane)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CAddrSettingPage</name>
    <message>
        <source>受信禁止URL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新規(&amp;N)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>変更(&amp;E)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>削除(&amp;D)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>指定した拡張子以外のデータを通す(&amp;S)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>指定した拡張子のデータを通す(&amp;C)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>受信禁止URL(&amp;U)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>拡張子による区別</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>拡張子(&amp;X)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>アドレスの設定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>追加する受信禁止URL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>メモリが不足しています</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>アドレスの変更</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>受信禁止URL(%1)の変更</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>受信を禁止するURLの先頭部分を指定します。これらのURLと先頭が一致するURLへの要求は破棄されます。<byte value="xd"/>
【例】「http://ad.example.com/」と指定した場合は、<byte value="xd"/>
「http://ad.example.com/banner.gif」<byte value="xd"/>
「http://ad.example.com/images/top.jpg」<byte value="xd"/>
「http://ad.example.com/cgi-bin/count.cgi」<byte value="xd"/>
などへの要求が破棄されます。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>左のリストボックスで選択したアドレスについて、受信するデータと受信しないデータを拡張子によって区別したい場合に指定します。<byte value="xd"/>
複数の拡張子を指定する場合はセミコロン(；)で区切ります。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>指定した拡張子を持つデータは受信せず、それ以外のデータを通します。<byte value="xd"/>
【例】「gif」と指定した場合は、特定のURL以下のGIFファイルだけが受信できなくなります。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>指定した拡張子を持つデータを通し、それ以外のデータは受信しません<byte value="xd"/>
【例】「html;htm」と指定した場合は、特定のURL以下のHTMLファイルだけを受信します。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CAddressDialog</name>
    <message>
        <source>アドレスの設定</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CCacheSettingPage</name>
    <message>
        <source>キャッシュ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>キャッシュからデータを読込む(&amp;C)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>オフラインモード(&amp;O)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>参照</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新規(&amp;N)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>変更(&amp;E)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>削除(&amp;D)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>常にキャッシュから読み込む(&amp;A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>キャッシュ有効期限を判定する(&amp;S)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>経過時間に対し有効とみなす割合</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>メインキャッシュディレクトリ(&amp;M)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>読込み専用キャッシュディレクトリ(&amp;R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>強制的にキャッシュを読む拡張子(&amp;F)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>キャッシュから読込まない拡張子(&amp;X)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>キャッシュの判定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリの設定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>追加する読込みキャッシュディレクトリ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>既に同名のディレクトリが登録されています</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリの変更</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>読込みキャッシュディレクトリ(%1)の変更</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>キャッシュディレクトリの指定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>指定されたディレクトリ(%1)は存在しないか、ルートディレクトリです。

キャッシュディレクトリには多数のサブディレクトリが生成されるため、ルートディレクトリは指定しないでください。
（ルートディレクトリには、少数のファイルやディレクトリしか作成できないためです。）</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックされている場合、キャッシュしたデータが存在すればキャッシュをブラウザに送ります。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックされている場合、ネットワーク上のホストへ接続しないモードとなります。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>メインキャッシュのトップディレクトリを指定します。書きこみ/読込みが可能なディレクトリを指定してください。<byte value="xd"/>
【注意】指定したディレクトリが存在しない場合は、キャッシュが働きません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ブラウザやサーバにより有効期限が指定されない場合に、キャッシュの有効期限を推測するパラメタを指定します。<byte value="xd"/>
データが作成されてからキャッシュに保存されるまでの経過時間に、この割合を掛けた時間だけ、保存したデータを有効とみなします。<byte value="xd"/>
【例】20%の場合、作成されてから10日後に保存したデータは、保存後さらに2日間有効とみなされます。<byte value="xd"/>
【参考】0%にすると推測を行いません。有効期限が指定されていないデータは、常にサーバからダウンロードします。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ダウンロードするデータが指定した拡張子をもつ場合、ブラウザによる再読込みの指示があっても無視して、常にキャッシュを送信します。<byte value="xd"/>
【注意】このオプションを使用すると、最新のデータが見られなくなる場合があります。このオプションの使用によって生じた問題について、作者は一切の責任を負いません。<byte value="xd"/>
【参考】「キャッシュからデータを読込む」をOFFにするか、拡張子を何も指定しなければ、強制的なキャッシュの読込みは行いません。複数の拡張子を指定する場合はセミコロン(；)で区切ります。<byte value="xd"/>
【例】「jpg;gif;jpeg」</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ここで指定した拡張子を持つデータは、必ずサーバからダウンロードします。「cgi」などを指定することでリロードの手間を省けます。<byte value="xd"/>
【注意】強制キャッシュ拡張子とキャッシュ読込み禁止拡張子に同じ拡張子を指定した場合、キャッシュ読込み禁止の指定が優先されます。複数の拡張子を指定する場合はセミコロン(；)で区切ります。<byte value="xd"/>
【例】「html;htm;cgi」とした場合、ほとんどのHTMLデータはキャッシュから読み込まれません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>読込み専用キャッシュのトップディレクトリを指定します。<byte value="xd"/>
メインキャッシュにデータが無い場合に、リストの上から順に検索します。古いキャッシュほどリストの下に登録してください。<byte value="xd"/>
【注意】ネットワークドライブや低速なCD-ROMなど、アクセスの遅いメディアを登録すると、全ての転送が遅くなる場合があります。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ブラウザやサーバが指定した有効期限を無視して、常にキャッシュデータを送信します。<byte value="xd"/>
【注意】このオプションを使用すると、最新のデータが見られなくなる場合があります。このオプションの使用によって生じた問題について、作者は一切の責任を負いません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ブラウザやサーバが設定した有効期限に従ってキャッシュの有効/無効を判定し、期限切れの場合はサーバからダウンロードします。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CFieldDialog</name>
    <message>
        <source>レスポンスヘッダオプション設定</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CLogSettingPage</name>
    <message>
        <source>サーバ設定２</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ログファイルに記録する(&amp;L)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>参照</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新規(&amp;N)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>変更(&amp;E)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>削除(&amp;D)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>タスクトレイから外す</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>オフラインモードON/OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>キャッシュON/OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>何もしない</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ログファイル</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>タスクトレイ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>アイコンを左クリックした時の動作(&amp;K)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>接続を許可するクライアント(&amp;C)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ドット区切りIPアドレス形式(xx.xx.xx.xx)で指定してください</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>既に同じアドレスが登録されています</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>アドレスの設定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>追加するクライアント(ドット区切りIPアドレス形式)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>アドレスの変更</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>クライアントアドレス(%1)の変更</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ログファイルの指定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ログファイル(*.LOG)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>全てのファイル(*.*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ログファイルのパスを設定します。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックすると、このプロキシの動作記録がログファイルに出力されます。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>このプロキシを使用できるコンピュータのTCP/IPアドレスを設定します。<byte value="xd"/>
何も設定しない場合は、プロキシが動作しているコンピュータ上からの接続のみを許可します。<byte value="xd"/>
【注意】１つでもアドレスを設定したならば、登録されているアドレスからの接続のみ許可します。<byte value="xd"/>
この場合は、プロキシが動作しているコンピュータ自身でも、登録されていなければ接続が拒否されます。<byte value="xd"/>
【参考】プロキシが動作しているコンピュータは、ローカルエコーアドレス( 127.0.0.1)で指定できます。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>タスクトレイに格納した状態で、アイコンを左クリックした場合の動作を設定します。<byte value="xd"/>
【参考】<byte value="xd"/>
タスクトレイから外す  ：タスクトレイから通常のウィンドウ表示に復帰します。<byte value="xd"/>
オフラインモードON/OFF：オフラインモードON/OFFを切替えます。キャッシュが無効の場合はオフラインモードONにできないため、クリックしても何も起こりません。<byte value="xd"/>
キャッシュON/OFF      ：キャッシュON/OFFを切替えます。オフラインモード有効の場合はキャッシュOFFにできません。<byte value="xd"/>
何もしない            ：何もしません。<byte value="xd"/>
</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CMainFrame</name>
    <message>
        <source>タスクトレイに格納できません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>キャッシュ機能の有効/無効</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｷｬｯｼｭ有効/無効</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>オフラインモードのON/OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｵﾌﾗｲﾝﾓｰﾄﾞON/OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上位のプロキシに接続する/しない</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上位ﾌﾟﾛｷｼに接続</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>プロキシ動作のON/OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾌﾟﾛｷｼON/OFF</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>設定ダイアログを表示する</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｵﾌﾟｼｮﾝ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>タスクトレイのアイコンを最新の状態にする</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｱｲｺﾝ更新</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>バージョン情報の表示</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ヘルプ表示する</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾍﾙﾌﾟ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>プロキシを終了する</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>終了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾌﾟﾛｸﾞﾗﾑの情報、ﾊﾞｰｼﾞｮﾝおよび著作権を表示</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>直前に行った動作を元に戻す</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>元に戻す</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>選択範囲を切り取ってｸﾘｯﾌﾟﾎﾞｰﾄﾞに移動する</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>切り取り</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>選択範囲をｺﾋﾟｰしてｸﾘｯﾌﾟﾎﾞｰﾄﾞに保存する</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｺﾋﾟｰ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｸﾘｯﾌﾟﾎﾞｰﾄﾞの内容を挿入する</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>貼り付け</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾂｰﾙ ﾊﾞｰの表示/非表示</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｽﾃｰﾀｽ ﾊﾞｰの表示/非表示</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｷｬｯｼｭ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上位ﾌﾟﾛｷｼ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>テキスト ファイル (*.txt *.log);;すべてのファイル (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>名前を付けて保存</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>開く</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾌﾟﾛｷｼ(&amp;P)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｷｬｯｼｭ(&amp;C)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｵﾌﾗｲﾝﾓｰﾄﾞ(&amp;O)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>終了(&amp;X)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>編集(&amp;E)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>元に戻す(&amp;U)	Ctrl+Z</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>切り取り(&amp;T)	Ctrl+X</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｺﾋﾟｰ(&amp;C)	Ctrl+C</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>貼り付け(&amp;P)	Ctrl+V</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>表示(&amp;V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾂｰﾙ ﾊﾞｰ(&amp;T)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｽﾃｰﾀｽ ﾊﾞｰ(&amp;S)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>設定(&amp;S)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾌﾟﾛｷｼ動作(&amp;P)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上位ﾌﾟﾛｷｼに接続(&amp;U)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ｵﾌﾟｼｮﾝ(&amp;O)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾍﾙﾌﾟ(&amp;H)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>目次(&amp;C)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報(&amp;A)...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾚﾃﾞｨ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>タスクトレイから外す(&amp;T)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ﾊﾞｰｼﾞｮﾝ情報(&amp;A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ファイル(%1)に保存できませんでした。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ファイル(%1)を開けませんでした。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>COptionsDialog</name>
    <message>
        <source>キャンセル</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CPalisorCtrlSheet</name>
    <message>
        <source>Korvaneの設定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>適用(&amp;A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Korvaneプロキシサーバの設定を更新できませんでした</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CPalisorPropertyPage</name>
    <message>
        <source>説明</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 から %2 までの整数を入力してください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>整数を入力してください。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CPathDialog</name>
    <message>
        <source>パス設定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>パスの設定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>参照</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリの指定</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CReqEasySettingPage</name>
    <message>
        <source>リクエストヘッダ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ホスト名をIPアドレスに変換する(&amp;H)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>URLを16進表記(%xx)に変換する(&amp;U)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Referer オプションを削除する(&amp;R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPリクエストヘッダのフィルタリング</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPにおける制限により Referer はフィルタリングできません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックすると、このプロキシを通過するHTTPリクエストの Referer ヘッダを削除します。<byte value="xd"/>
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックすると、このプロキシを通過するHTTPリクエストのURLに含まれるDNSホスト名を、TCP/IPアドレスに変換します。<byte value="xd"/>
【例】「localhost」は「127.0.0.1」に変換されます。<byte value="xd"/>
【注意】このオプションをONにした場合、一部のWebサーバではアクセスが拒否されるようです。<byte value="xd"/>
【参考】HTTPヘッダのリクエスト行とHostヘッダを変換します。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックすると、このプロキシを通過するHTTPリクエストのURLを16進表記に変更します。<byte value="xd"/>
【注意】このオプションをONにした場合、多くのWebサーバでアクセスが拒否されるようです。<byte value="xd"/>
【参考】HTTPヘッダのリクエスト行のみを変換します。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CResponseSettingPage</name>
    <message>
        <source>レスポンスヘッダ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>新規(&amp;N)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>変更(&amp;E)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>削除(&amp;D)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ヘッダオプションに値を設定する(&amp;S)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ヘッダオプションを削除する(&amp;R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPレスポンスヘッダのフィルタリング</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>設定値(&amp;V)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPによる通信が不可能になるため %1 はフィルタリングできません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPにおける制限のため %1 はフィルタリングできません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>レスポンスヘッダ設定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>追加するフィルタ対象レスポンスヘッダ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPプロトコル上の制約のため、このヘッダは操作できません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>既に同じヘッダオプションが登録されています</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>メモリが不足しています</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>レスポンスヘッダ変更</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>フィルタ対象レスポンスヘッダ(%1)の変更</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPプロトコルの制約のため、このヘッダは操作できません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>左のリストボックスで選択したヘッダオプションが存在すれば、削除します。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPプロトコルの通信に必要なヘッダは操作できません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ヘッダを追加できませんでした</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>左のリストボックスで選択したヘッダオプションに、指定した値を設定します。<byte value="xd"/>
選択したヘッダオプションが存在すれば値を変更し、存在しなければ追加します。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>フィルタ対象のレスポンスヘッダを選択します。<byte value="xd"/>
オプションヘッダ名のみ（末尾のコロンは不要）を設定してください。ヘッダオプション値に関する情報は右側に表示されます。<byte value="xd"/>
【例】「Accept」、「Content-Encoding」など。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CServerSettingPage</name>
    <message>
        <source>サーバ設定1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>プロキシサーバを有効にする(&amp;A)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上位プロキシに接続する(&amp;U)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>レジュームダウンロードを行う(&amp;R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPによるリトライを行う(&amp;H)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>プロキシサーバ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>受付TCP/IPポート番号(&amp;L)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>同時に処理するコネクション数(&amp;P)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上位プロキシ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上位プロキシのアドレス(&amp;E)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上位プロキシのポート番号(&amp;T)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>転送</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>タイムアウト時間(&amp;O)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>秒</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>リトライ回数(&amp;Y)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>回</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックすると、HTTPプロキシ処理が実行されます。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>上位プロキシのポート番号を指定します。0～65535の範囲で指定してください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Webサーバが無応答になった場合に、応答を待つ時間を指定します。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>サーバからの受信に失敗した際に再受信を行う回数を指定します。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ブラウザからの要求を受付けるTCP/IPポート番号を指定します。ここに設定したもの同じ番号を、ブラウザ側のプロキシポート番号に設定するとプロキシを使用できます。<byte value="xd"/>
【注意】デフォルトのポート番号は%1です。1024～65535の範囲で変更できます。<byte value="xd"/>
</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>このソフトが同時に処理するHTTPコネクション数を１～64の範囲で指定します。デフォルト値は８です。<byte value="xd"/>
【参考】通常ブラウザは同時に４本程度のコネクションを使用するようです。個人的に使用する場合は、あまり大きな値を設定しても効果はありません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックすると、上位のプロキシに接続します。<byte value="xd"/>
プロバイダのプロキシやイントラネットのプロキシ(ファイアウォール)などを使用している場合には、設定が必要です。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>接続する上位プロキシを指定します。<byte value="xd"/>
DNSホスト名か、ドット区切りのTCP/IPアドレスで指定してください。<byte value="xd"/>
【例】「proxy.example.ne.jp」、「127.0.0.1」</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックすると、通信中にHTTPコネクションが切断された場合に、自動的にレジューム転送を行ってダウンロードを続行します。<byte value="xd"/>
【注意】サーバやブラウザから「レジューム転送可能」と指定されていないデータは、レジューム転送を行いません。<byte value="xd"/>
【参考】このソフトでのレジューム転送とは、ダウンロード途中で失敗したデータを最初から再ダウンロードせずに、失敗した箇所から再ダウンロードして通信時間を短縮する処理を指します。HTTP/1.1のバイトレンジオペレーションを使用します。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>チェックすると、通信中にHTTPコネクションが切断された場合に、自動的にHTTPによる再ダウンロードを行います。<byte value="xd"/>
【参考】手動でブラウザの再読み込みボタンを押す場合と、通信にかかる時間は同じです。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FieldLimit</name>
    <message>
        <source>%1 文字以内で入力してください。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MessageSink</name>
    <message>
        <source>メインキャッシュディレクトリ(%s)は存在しないか、メインキャッシュディレクトリとして
使用できません。

起動後に「設定」→「オプション」で表示される設定ダイアログの「キャッシュ」ページで
メインキャッシュディレクトリを設定してください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ログファイル(%s)が開けないため、ログ出力をOFFに設定します。<byte value="xd"/>
正しいパスを設定した後、ログ出力を手動でONに再設定してください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>セッション管理を開始できません。

メモリなどのリソースが不足しているかもしれません。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>プロキシサーバを開始できません。（既に別のアプリケーションがTCP/IPポート(%s)を使用しています。）

同じ設定でこのソフトを複数起動できません。
また、Iniファイルの[%s]セクションの ListenPort= に設定したTCP/IPポート番号を、他のソフトが
使用していないか確認してください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HTTPリクエスト受付けを開始できません。（既に別のアプリケーションがTCP/IPポート(%s)を使用しています。）

同じ設定でこのソフトを複数起動できません。
また、Iniファイルの[%s]セクションの ListenPort= に設定したTCP/IPポート番号を、他のソフトが
使用していないか確認してください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ソケット解放待ち処理がタイムアウトしました
強制的にクローズします</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
